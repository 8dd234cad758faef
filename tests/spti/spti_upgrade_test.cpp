// Whole runs of cdrwflash-win where they are the SPTI carrier's own: the
// volume lock, the aligned buffer, Windows' errors and the access a user
// lacks, the letters that are no CD drive, --version. The rest is the core's
// suite's (spti_core_test.cpp).
#include "spti_harness.h"

#include "ports/passthrough/core.h"
#include "ports/windows/win_api.h"
#include "ports/windows/win_state.h"
#include "tests/support/passthrough_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using spti_test::FakeLetter;
using support::Bytes;
using support::Outcome;
using support::read_bytes;
using TempDir = support::RunDir;

constexpr uint32_t ERROR_IO_DEVICE = 1117;

using spti_test::cd_drive;
using spti_test::firmware;
using spti_test::fixed_disk;
using spti_test::run;
using spti_test::sealed_image;

TEST(SptiUpgrade, TheLetterIsLockedForTheUpgradeAlone) {
    TempDir dir;
    const Outcome outcome =
        run(dir, {fixed_disk('C'), cd_drive(dir)}, {firmware(dir, sealed_image())});
    EXPECT_TRUE(outcome.has("Detecting CDRW drives (CD-ROM drive letters)")) << outcome.screen;
    EXPECT_FALSE(outcome.has("Check C:")) << outcome.screen;
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    // Asked through its own handle, then opened anew and locked for the
    // upgrade, unlocked before the handle closes.
    EXPECT_EQ(outcome.lines_starting("open "),
              (std::vector<std::string>{"open \\\\.\\D:", "open \\\\.\\D:"}));
    const std::vector<std::string> &log = outcome.log;
    const auto lock = std::find(log.begin(), log.end(), "lock D:");
    const auto first_bank = std::find_if(log.begin(), log.end(), [](const std::string &line) {
        return line.rfind("io D: 55", 0) == 0;
    });
    EXPECT_LT(lock, first_bank);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "unlock D:");
    EXPECT_EQ(log.back(), "close D:");
}

// Port mode takes the letter in either case, and opens that drive alone:
// once for its INQUIRY, once for the upgrade.
TEST(SptiUpgrade, PortModeTakesTheLetterInEitherCase) {
    TempDir dir;
    const support::Bytes image = sealed_image("     ");
    const Outcome outcome = run(dir, {cd_drive(dir, 'E')}, {"e:", firmware(dir, image)});
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_TRUE(read_bytes(dir / "flash-E") == image);
    EXPECT_EQ(outcome.lines_starting("open "),
              (std::vector<std::string>{"open \\\\.\\E:", "open \\\\.\\E:"}));
}

// Every data buffer stands at the alignment the adapter asks for, a page
// where it does not say.
TEST(SptiUpgrade, EveryDataBufferIsAligned) {
    for (const std::optional<uint32_t> mask : {std::optional<uint32_t>{}, {0x1FFF}}) {
        TempDir dir;
        FakeLetter drive = cd_drive(dir);
        drive.alignment_mask = mask;
        const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
        ASSERT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
        const std::vector<std::string> ios = outcome.lines_starting("io ");
        ASSERT_EQ(ios.size(), 1u + 1u + 7u); // INQUIRY, MODE SENSE, seven banks
        for (const std::string &line : ios)
            EXPECT_EQ(line.find("unaligned"), std::string::npos) << line;
    }
}

// DeviceIoControl's FALSE ends the run with Windows' words for its error;
// the command log (-v) has the BOOL and GetLastError, then those words.
TEST(SptiUpgrade, WindowsErrorOfACommandIsSaid) {
    TempDir dir;
    FakeLetter drive = cd_drive(dir);
    drive.fail_at = 4;
    drive.fail_error = ERROR_IO_DEVICE;
    const Outcome outcome = run(dir, {drive}, {"-v", firmware(dir, sealed_image())});
    EXPECT_EQ(outcome.status, passthrough::exit_status::UPGRADE_FAILED);
    EXPECT_TRUE(outcome.has("Bank 04: System error 1117")) << outcome.screen;
    EXPECT_NE(outcome.err.find(" | BOOL 0 GetLastError 1117 ScsiStatus 0x00 SenseInfoLength 0 "
                               "DataTransferLength 40960 (System error 1117) | moved 0 | "),
              std::string::npos)
        << outcome.err;
    EXPECT_TRUE(outcome.has("New firmware upgrade fail.")) << outcome.screen;
    EXPECT_EQ(outcome.banks(), (std::vector<std::string>{"00", "01", "02", "03", "04"}));
    EXPECT_FALSE(fs::exists(dir / "flash-D"));
}

// A volume in use is left alone and named; where Windows has no lock for
// the volume, the upgrade goes on without a word.
TEST(SptiUpgrade, VolumeLock) {
    struct Case {
        uint32_t error;
        bool upgraded;
    };
    for (const Case &c :
         {Case{win::ERROR_CODE_ACCESS_DENIED, false},
          Case{win::ERROR_CODE_SHARING_VIOLATION, false},
          Case{win::ERROR_CODE_LOCK_VIOLATION, false}, Case{win::ERROR_CODE_INVALID_FUNCTION, true},
          Case{win::ERROR_CODE_NOT_SUPPORTED, true}}) {
        TempDir dir;
        FakeLetter drive = cd_drive(dir);
        drive.lock_error = c.error;
        const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
        EXPECT_EQ(outcome.has("D: is in use by another program; close it and start again."),
                  !c.upgraded)
            << c.error << "\n"
            << outcome.screen;
        EXPECT_EQ(outcome.has("New firmware upgrade successfully."), c.upgraded) << c.error;
        EXPECT_EQ(outcome.banks().empty(), !c.upgraded) << c.error;
        EXPECT_TRUE(outcome.lines_starting("unlock").empty()) << c.error;
        EXPECT_EQ(outcome.log.back(), "close D:") << c.error;
    }
}

// A user without the right to the drive is told to run the program as
// administrator, whether Windows refuses the handle or the first command.
TEST(SptiUpgrade, AccessDeniedSaysRunAsAdministrator) {
    struct Case {
        const char *name;
        std::function<void(FakeLetter &)> fault;
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"the handle in discovery",
         [](FakeLetter &d) { d.open_error = 5; },
         {},
         "Check D: cannot open it: Access is denied; run cdrwflash-win as administrator"},
        {"the first command in discovery",
         [](FakeLetter &d) { d.first_io_error = 5; },
         {},
         "Check D: INQUIRY: Access is denied; run cdrwflash-win as administrator"},
        {"the handle in port mode",
         [](FakeLetter &d) { d.open_error = 5; },
         {"D:"},
         "D: cannot be opened: Access is denied; run cdrwflash-win as administrator."},
    };
    for (const Case &c : cases) {
        TempDir dir;
        FakeLetter drive = cd_drive(dir);
        c.fault(drive);
        std::vector<std::string> args = c.args;
        args.push_back(firmware(dir, sealed_image("     ")));
        const Outcome outcome = run(dir, {drive}, args);
        EXPECT_TRUE(outcome.has(c.line)) << c.name << "\n" << outcome.screen;
        EXPECT_TRUE(outcome.banks().empty()) << c.name;
    }
}

// --list says the same of a letter Windows refuses, with nothing to say of
// where the drive hangs when it has no handle; a reason too long for the
// verdict's row gets a row of its own.
TEST(SptiUpgrade, ListSaysWhatWindowsRefused) {
    struct Case {
        const char *name;
        std::function<void(FakeLetter &)> fault;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"the handle", [](FakeLetter &d) { d.open_error = 5; },
         "D:\n  at a place not known: the drive could not be opened\n  not offered:\n    cannot "
         "open it: Access is denied; run cdrwflash-win as administrator\n"},
        {"the INQUIRY", [](FakeLetter &d) { d.first_io_error = 5; },
         "D:\n  at adapter 3, bus 0, target 0, lun 0\n  not offered: INQUIRY: Access is denied; "
         "run cdrwflash-win as administrator\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        FakeLetter drive = cd_drive(dir);
        c.fault(drive);
        const Outcome outcome = run(dir, {drive}, {"--list"});
        EXPECT_EQ(outcome.status, 0) << c.name;
        EXPECT_NE(outcome.out.find(c.lines + "1 CD/DVD drive, 0 offered by the upgrade.\n"),
                  std::string::npos)
            << c.name << "\n"
            << outcome.out;
    }
}

TEST(SptiUpgrade, LettersThatAreNoCdDrive) {
    TempDir dir;
    const std::string file = firmware(dir, sealed_image("     "));
    Outcome outcome = run(dir, {fixed_disk('C'), cd_drive(dir)}, {"C:", file});
    EXPECT_TRUE(outcome.has("C: is not a CD drive.")) << outcome.screen;
    EXPECT_TRUE(outcome.log.empty());
    outcome = run(dir, {cd_drive(dir)}, {"Q:", file});
    EXPECT_TRUE(outcome.has("No drive has the letter Q:.")) << outcome.screen;
    EXPECT_TRUE(outcome.log.empty());
}

TEST(SptiUpgrade, VersionNamesTheImageInside) {
    TempDir dir;
    const Outcome outcome = run(dir, {}, {"--version"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.has("cdrwflash-win: CDRW Firmware Upgrade program (V5.0), image \"AB2C \""))
        << outcome.screen;
    EXPECT_TRUE(outcome.log.empty());
}

} // namespace
