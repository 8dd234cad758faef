// The question before the first bank: what is about to happen, to which
// drive, with which image, and the user's y or yes before anything is sent.
#include "control/startup.h"
#include "discovery/discovery.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/scsi.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace passthrough {

namespace {

// One character more than "yes", so that a longer word is no yes.
constexpr unsigned ANSWER_SIZE = 5;

// The drive's identity as its INQUIRY gave it, from what found_drive keeps
// of it: vendor and product, then the revision.
std::string identity_of(const cdrw::Drives &drive) {
    uint8_t inquiry[INQUIRY_FIELDS_END] = {};
    std::memcpy(inquiry + INQUIRY_VENDOR, drive.model_name, INQUIRY_REVISION - INQUIRY_VENDOR);
    std::memcpy(inquiry + INQUIRY_REVISION, drive.firmware_version,
                INQUIRY_FIELDS_END - INQUIRY_REVISION);
    return inquiry_identity(inquiry, sizeof inquiry);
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
    say("Drive: %s, %s\n", drive_label(position).c_str(), identity_of(drive).c_str());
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
    if (is_yes(answer))
        return true;
    say("Not upgraded: only y or yes goes on; nothing was sent to the drive.\n");
    return false;
}

} // namespace passthrough
