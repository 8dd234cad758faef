// The compatibility rule between the image's identification and the drive's
// firmware revision, and port mode, where the drive table holds no version.
#include "machines.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

using e2e::operator<<;

struct FitCase {
    const char *name;
    const char *revision; // the drive's
    const char *id;       // the image's five characters; null: the executable's own "AB2C "
    bool fits;
};

class Compatibility : public testing::TestWithParam<FitCase> {};

TEST_P(Compatibility, DecidesWhetherTheDriveIsUpgraded) {
    const FitCase &c = GetParam();
    TempDir dir;
    Invocation invocation =
        invoke({}, pic_line() + cdrw(dir, 1, std::string("revision=") + c.revision));
    Bytes image = build_payload();
    if (c.id != nullptr) {
        image = read_file(firmware_file(dir, "FW.BIN", IMAGE_SIZE, c.id, 11));
        invocation.args = {"FW.BIN"};
    }
    const Outcome outcome = run(dir, invocation);

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.screen.find_row(SUCCESS) != 0, c.fits) << outcome.screen.text();
    if (c.fits) {
        EXPECT_TRUE(read_file(flash_of(dir, 1)) == image);
    } else {
        EXPECT_EQ(rows_from(outcome.screen, 7), std::vector<std::string>{NOT_FIT});
        // Nothing is sent to the drive behind the discovery's INQUIRY.
        const auto commands = outcome.trace.position_commands(1);
        EXPECT_EQ(commands.size(), 2u) << "DEVICE RESET and INQUIRY only";
        EXPECT_FALSE(std::filesystem::exists(flash_of(dir, 1)));
        expect_masks_restored(outcome);
    }
}

INSTANTIATE_TEST_SUITE_P(Rule, Compatibility,
                         testing::Values(FitCase{"Same", "AB2C", nullptr, true},
                                         FitCase{"HigherThirdCharacter", "AB3C", nullptr, true},
                                         FitCase{"LowerCaseDrive", "ab2c", nullptr, true},
                                         FitCase{"LowerThirdCharacter", "AB1C", nullptr, false},
                                         FitCase{"OtherFourthCharacter", "AB2D", nullptr, false},
                                         FitCase{"OtherFirstCharacter", "BB2C", nullptr, false},
                                         FitCase{"LowerCaseImage", "AB2C", "ab2cx", true},
                                         FitCase{"FifthCharacterIgnored", "AB2C", "AB2CZ", true},
                                         FitCase{"BlanksFitAnyDrive", "ZZ0Q", "    Z", true},
                                         FitCase{"BlanksFitLowerDrive", "AB1C", "     ", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Port mode: the table entry holds a zero version, so only an image whose
// identification starts with four blanks or four zero bytes fits.
struct PortCase {
    const char *name;
    std::string id;
    bool fits;
};

class PortMode : public testing::TestWithParam<PortCase> {};

TEST_P(PortMode, UpgradesOnlyWithAnImageThatFitsEveryDrive) {
    const PortCase &c = GetParam();
    TempDir dir;
    const auto file = firmware_file(dir, "FW.BIN", IMAGE_SIZE, c.id, 13);
    const Outcome outcome =
        run_twice(dir, invoke({"1", "FW.BIN"}, pic_line() + "0 disk\n" + cdrw(dir, 1)));

    EXPECT_EQ(outcome.status, 0);
    if (c.fits) {
        EXPECT_EQ(outcome.screen.row(2), "Transfering firmware...");
        EXPECT_EQ(outcome.screen.row(3), "downloading firmware ok.");
        EXPECT_NE(outcome.screen.find_row(SUCCESS), 0) << outcome.screen.text();
        EXPECT_TRUE(read_file(flash_of(dir, 1)) == read_file(file));
        // No detection: the disk at position 0 is never addressed.
        EXPECT_TRUE(outcome.trace.position_commands(0).empty());
        expect_masks_restored(outcome);
        expect_vectors_restored(outcome);
    } else {
        EXPECT_EQ(rows_from(outcome.screen, 1), (std::vector<std::string>{BANNER, NOT_FIT}));
        // Refused before any command reaches a drive.
        EXPECT_TRUE(outcome.trace.commands(PRIMARY_BASE).empty());
        EXPECT_TRUE(outcome.trace.commands(SECONDARY_BASE).empty());
        EXPECT_FALSE(std::filesystem::exists(flash_of(dir, 1)));
    }
}

INSTANTIATE_TEST_SUITE_P(Images, PortMode,
                         testing::Values(PortCase{"Blanks", "    X", true},
                                         PortCase{"ZeroBytes", std::string(5, '\0'), true},
                                         PortCase{"Identified", "AB2C ", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
