// Fuzz target: a dry run's saved copy of a drive, replayed by the host
// program (CDRWFLASH_MACHINE=COPY). The input is what a drive answered to
// the two commands a dry run lets through: its INQUIRY data, its MODE SENSE
// (10) reply, or a refusal of either; the copy is the machine description a
// dry run writes of them. A copy must load (promise 10), and the utility
// replays on it to its end (promises 3 and 9).
#include "fuzz/harness/machine_load.h"
#include "fuzz/harness/promises.h"
#include "fuzz/harness/script.h"

#include "emupc/hw.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr size_t kInquiryFieldsEnd = 36;

std::string hex(const std::vector<uint8_t> &bytes) {
    std::string text;
    char two[3];
    for (const uint8_t byte : bytes) {
        std::snprintf(two, sizeof two, "%02X", byte);
        text += two;
    }
    return text;
}

std::string byte_text(uint8_t byte) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

std::vector<uint8_t> take(fuzz::Script &script, size_t count) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < count && !script.exhausted())
        bytes.push_back(script.byte());
    return bytes;
}

// The copy as the dry run writes it: its comment, then position 0 with the
// replies, the build's signature and a refusal.
std::string copy_text(const std::vector<uint8_t> &inquiry, const std::vector<uint8_t> &mode_sense,
                      int refused, uint8_t error) {
    std::string text = "# The drive of /dev/sg1 as cdrwflash-sg --dry-run copied it: its INQUIRY "
                       "data and\n# MODE SENSE reply. Replay: CDRWFLASH_MACHINE=THIS_FILE "
                       "cdrwflash FIRMWARE\n";
    if (inquiry.size() >= kInquiryFieldsEnd) {
        std::string fields(inquiry.begin() + 8, inquiry.begin() + kInquiryFieldsEnd);
        for (char &c : fields)
            c = c < 0x20 || c > 0x7E ? '?' : c;
        text += "# vendor, product, revision '" + fields + "'\n";
    }
    text += "0 cdrw";
    if (!inquiry.empty())
        text += " inquiry=" + hex(inquiry);
    if (!mode_sense.empty())
        text += " mode_sense=" + hex(mode_sense);
    text += " signature=";
    const std::array<uint8_t, 4> signature = emupc::build_signature();
    for (size_t i = 0; i < signature.size(); ++i)
        text += (i == 0 ? "" : ",") + byte_text(signature[i]);
    if (refused != 0)
        text += " refuse_command=" + byte_text(refused == 1 ? kInquiry : kModeSense10) +
                " error=" + byte_text(error);
    return text + "\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Script script(data, size);
    const int refused = script.byte() % 3; // none, the INQUIRY, the MODE SENSE
    const uint8_t error = static_cast<uint8_t>(script.byte() << 4 | emupc::kErrorAbrt);
    // A copy holds INQUIRY data unless the INQUIRY was refused.
    std::vector<uint8_t> inquiry;
    if (refused != 1)
        inquiry = take(script, script.byte() % emupc::kInquiryMaxLength + 1);
    if (inquiry.empty() && refused != 1)
        inquiry.push_back(0);
    std::vector<uint8_t> mode_sense;
    if (refused == 0)
        mode_sense = take(script, script.word());

    const std::string text = copy_text(inquiry, mode_sense, refused, error);
    auto config = fuzz::load_machine_text(text);
    if (!config)
        fuzz::broken_promise(10, "a copy the dry run writes is refused:\n" + text);
    fuzz::replay_machine(std::move(*config));
    return 0;
}
