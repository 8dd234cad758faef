// The question before the first bank: what is about to happen, to which
// drive, with which image, and the user's y or yes before anything is sent.
#include "control/startup.h"
#include "discovery/discovery.h"
#include "ports/passthrough/core.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace passthrough {

namespace {

// INQUIRY's identity as found_drive keeps it: the vendor, then the product.
constexpr size_t VENDOR_LENGTH = 8;
constexpr size_t PRODUCT_LENGTH = 16;
constexpr size_t REVISION_LENGTH = 4;
// One character more than "yes", so that a longer word is no yes.
constexpr unsigned ANSWER_SIZE = 5;

std::string field(const uint8_t *bytes, size_t from, size_t length) {
    std::string text;
    for (size_t i = from; i < from + length && bytes[i] != '\0'; ++i)
        text += std::isprint(bytes[i]) != 0 ? static_cast<char>(bytes[i]) : '?';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Where an answer's echo left the cursor behind it, the next line starts
// a row of its own.
void start_a_row() {
    if (platform::wherex() != 1)
        platform::printf("\n");
}

bool is_yes(const char *answer) {
    std::string word;
    for (const char *c = answer; *c != '\0'; ++c)
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return word == "y" || word == "yes";
}

} // namespace

bool ask_before_upgrade(unsigned position) {
    const cdrw::Drives &drive = cdrw::found_drive[position];
    start_a_row();
    say("Drive: %s, vendor %s, product %s, revision %s\n", drive_label(position).c_str(),
        field(drive.model_name, 0, VENDOR_LENGTH).c_str(),
        field(drive.model_name, VENDOR_LENGTH, PRODUCT_LENGTH).c_str(),
        field(drive.firmware_version, 0, REVISION_LENGTH).c_str());
    platform::printf("Image: identification \"%s\", checksum %s, file %s\n",
                     reinterpret_cast<const char *>(cdrw::AGID),
                     reinterpret_cast<const char *>(cdrw::CHKSUM), core.firmware.c_str());
    platform::printf("Upgrade? (y/n)");
    if (core.assume_yes) {
        platform::printf(" y (--yes)\n");
        return true;
    }
    char answer[ANSWER_SIZE] = {};
    if (platform::scanf(" %s", answer, sizeof answer) == platform::EOF_INPUT) {
        start_a_row();
        say("No answer: nothing was sent to the drive.\n");
        return false;
    }
    start_a_row();
    if (answer[ANSWER_SIZE - 1] == '\0' && is_yes(answer))
        return true;
    say("Not upgraded: only y or yes goes on; nothing was sent to the drive.\n");
    return false;
}

} // namespace passthrough
