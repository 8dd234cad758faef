// The command log's sense words, a piece of the core tested once (here):
// both formats decoded from what the drive gave, never read beyond it. The
// fakes answer in the fixed format alone; real bridges give either.
#include "ports/passthrough/command_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sgtest {
namespace {

TEST(CommandLog, SenseIsDecodedByItsFormatWithinItsLength) {
    struct Case {
        const char *name;
        std::vector<uint8_t> sense;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, "none"},
        {"fixed, deferred, information valid, incorrect length, key-specific valid",
         {0xF1, 0x00, 0x23, 0x00, 0x00, 0x12, 0x34, 0x0A, 0xDE, 0xAD, 0xBE, 0xEF, 0x24, 0x01, 0x07,
          0x80, 0x00, 0x06},
         "F10023000012340ADEADBEEF240107800006 (18 bytes): fixed, deferred, 3/24/01, incorrect "
         "length, information 00001234, command-specific DEADBEEF, FRU 07, key-specific 800006"},
        {"fixed, cut short after the key",
         {0x70, 0x00, 0x05, 0x00},
         "70000500 (4 bytes): fixed, current, 5/00/00 (short), information (missing) (not "
         "valid), command-specific (missing), FRU (missing), key-specific (missing)"},
        {"descriptor, an information and a key-specific descriptor",
         {0x72, 0x05, 0x24, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x0A, 0x80, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x02, 0x06, 0x00, 0x00, 0xC0, 0x00, 0x02, 0x00},
         "7205240000000014000A8000000000000000123402060000C0000200 (28 bytes): descriptor, "
         "current, 5/24/00; descriptor 00 information 0000000000001234; descriptor 02 "
         "key-specific C00002"},
        // A descriptor that says it is longer than the sense the drive gave.
        {"descriptor, deferred, a descriptor cut short",
         {0x73, 0x03, 0x11, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x80, 0x20, 0x01, 0x02},
         "730311000000000C80200102 (12 bytes): descriptor, deferred, 3/11/00; descriptor 80 "
         "0102 (cut short)"},
        // What the system says it wrote is the bound, not what the sense claims.
        {"descriptor with its additional length beyond what was written",
         {0x72, 0x02, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x20},
         "72023A0000000020 (8 bytes): descriptor, current, 2/3A/00"},
        {"no known format",
         {0x7F, 0x05, 0x20, 0x00},
         "7F052000 (4 bytes): no sense format known (response code 0x7F)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(passthrough::sense_words(c.sense.data(), static_cast<int>(c.sense.size())),
                  c.words)
            << c.name;
    }
}

} // namespace
} // namespace sgtest
