// Whole runs of cdrwflash-win's back end with its calls to Windows answered
// by the emulated CD-RW's command layer: the upgrade's outcomes, what reaches
// the drive, the sense shown for each failure, the volume lock, the access
// a user lacks, Ctrl-C held back while a bank is in flight, and the dry run.
#include "fake_windows.h"

#include "image_builder.h"
#include "ports/passthrough/carrier.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/dry_run.h"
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

constexpr const char *IMAGE_ID = "AB2C ";
constexpr uint32_t ERROR_IO_DEVICE = 1117;
// What the process's exit status keeps of STATUS_CONTROL_C_EXIT.
constexpr int INTERRUPTED_STATUS = 0x3A;

Outcome run(const TempDir &dir, const std::vector<FakeLetter> &letters,
            const std::vector<std::string> &args) {
    return support::run_in_child(dir, "", [&] {
        win::install(std::make_unique<spti_test::FakeWindows>(letters, dir / "log"));
        support::Arguments argv("cdrwflash-win", args);
        passthrough::run(win::PROGRAM, argv.count(), argv.values());
    });
}

Bytes sealed_image(const std::string &id = IMAGE_ID) {
    return cdrwfw::seal(cdrwfw::sample_payload(), id).file;
}

std::string firmware(const TempDir &dir, const Bytes &image) {
    support::write_bytes(dir / "fw.bin", image);
    return (dir / "fw.bin").string();
}

FakeLetter cd_drive(const TempDir &dir, char letter = 'D') {
    FakeLetter drive;
    drive.letter = letter;
    drive.drive.flash_path = (dir / (std::string("flash-") + letter)).string();
    return drive;
}

FakeLetter fixed_disk(char letter) {
    FakeLetter disk;
    disk.letter = letter;
    disk.type = spti_test::TYPE_FIXED;
    return disk;
}

const std::vector<std::string> ALL_BANKS = {"00", "01", "02", "03", "04", "05", "FF"};

// Each "io" line's fields.
struct Io {
    std::string letter, cdb, direction;
    unsigned length = 0, time_out_s = 0;
    bool aligned = true;
};

std::vector<Io> ios(const Outcome &outcome) {
    std::vector<Io> found;
    for (const std::string &line : outcome.lines_starting("io ")) {
        std::istringstream fields(line);
        std::string io, rest;
        Io entry;
        fields >> io >> entry.letter >> entry.cdb >> entry.direction >> entry.length >>
            entry.time_out_s >> rest;
        entry.aligned = rest != "unaligned";
        found.push_back(entry);
    }
    return found;
}

TEST(SptiUpgrade, DiscoveryFlashesTheCdLetterByteForByte) {
    TempDir dir;
    const Bytes image = sealed_image();
    const Outcome outcome = run(dir, {fixed_disk('C'), cd_drive(dir)}, {firmware(dir, image)});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.has("Check D: ok.")) << outcome.screen;
    EXPECT_FALSE(outcome.has("Check C:")) << outcome.screen;
    EXPECT_TRUE(outcome.has("Drive 0 : ATAPI   CD-R/RW         , firmware version:AB2C\n"))
        << outcome.screen;
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_EQ(outcome.banks(), ALL_BANKS);
    EXPECT_TRUE(read_bytes(dir / "flash-D") == image);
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

// Every packet goes out whole, from an aligned buffer, with a time-out that
// fits it: the last bank returns only after the flash is programmed.
TEST(SptiUpgrade, EveryCommandHasTwelveBytesAnAlignedBufferAndItsTimeOut) {
    for (const std::optional<uint32_t> mask : {std::optional<uint32_t>{}, {0x1FFF}}) {
        TempDir dir;
        FakeLetter drive = cd_drive(dir);
        drive.alignment_mask = mask;
        const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
        ASSERT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
        const std::vector<Io> found = ios(outcome);
        ASSERT_EQ(found.size(), 1u + 1u + 7u); // INQUIRY, MODE SENSE, seven banks
        for (const Io &io : found) {
            EXPECT_EQ(io.cdb.size(), 24u) << io.cdb;
            EXPECT_TRUE(io.aligned) << io.cdb;
            const bool bank = io.cdb.rfind("55", 0) == 0;
            EXPECT_EQ(io.time_out_s, bank && io.cdb.substr(12, 2) == "FF" ? 120u : 30u) << io.cdb;
            if (bank) {
                EXPECT_EQ(io.direction, "out");
                EXPECT_EQ(io.length, 40960u);
            }
        }
        EXPECT_EQ(found[0].cdb.substr(0, 10), "1200000026");
        EXPECT_EQ(found[0].direction, "in");
    }
}

TEST(SptiUpgrade, PortModeByLetter) {
    TempDir dir;
    const Bytes image = sealed_image("     ");
    const Outcome outcome = run(dir, {cd_drive(dir, 'E')}, {"e:", firmware(dir, image)});
    EXPECT_TRUE(outcome.has("Transfering firmware...")) << outcome.screen;
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_TRUE(read_bytes(dir / "flash-E") == image);
    EXPECT_EQ(outcome.lines_starting("open "), std::vector<std::string>{"open \\\\.\\E:"});
}

TEST(SptiUpgrade, InquiryLengthFromItsOwnLengthByte) {
    struct Case {
        int length;
        const char *version;
    };
    for (const Case &c :
         {Case{36, "firmware version:AB2C\n"}, Case{38, "firmware version:AB2CXY\n"}}) {
        TempDir dir;
        FakeLetter drive = cd_drive(dir);
        drive.drive.inquiry_length = c.length;
        drive.drive.byte36 = 'X';
        drive.drive.byte37 = 'Y';
        const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
        EXPECT_TRUE(outcome.has(c.version)) << c.length << "\n" << outcome.screen;
    }
}

// The endings of the emulated PC's upgrade, with the sense or the system's
// word for each failure; none programs the flash.
TEST(SptiUpgrade, FailuresEndAsOnThePortsWithTheirSense) {
    struct Case {
        const char *name;
        std::function<void(FakeLetter &)> fault;
        std::vector<std::string> lines;
        std::vector<std::string> banks;
    };
    const std::vector<Case> cases = {
        {"refused bank",
         [](FakeLetter &d) { d.drive.refuse_bank = 3; },
         {"Bank 03: sense 2/26/00", "The firmware received is not correct."},
         {"00", "01", "02", "03"}},
        {"flash fails its check",
         [](FakeLetter &d) { d.drive.fail_flash = true; },
         {"Bank FF: sense 3/0C/00", "The firmware written in flash memory is not correct."},
         ALL_BANKS},
        {"illegal request",
         [](FakeLetter &d) { d.refuse = 0x55; },
         {"Bank 00: sense 5/20/00"},
         {"00"}},
        {"FALSE with its error",
         [](FakeLetter &d) {
             d.fail_at = 4;
             d.fail_error = ERROR_IO_DEVICE;
         },
         {"Bank 04: System error 1117"},
         {"00", "01", "02", "03", "04"}},
        {"the system's time-out",
         [](FakeLetter &d) {
             d.fail_at = 2;
             d.fail_error = win::ERROR_CODE_SEM_TIMEOUT;
         },
         {"Bank 02: no answer within 30 s"},
         {"00", "01", "02"}},
        {"a bank that lasted its time-out and came back good",
         [](FakeLetter &d) { d.silent_at = 3; },
         {"Bank 03: no answer within 30 s"},
         {"00", "01", "02", "03"}},
        {"the last bank that lasted its time-out and came back good",
         [](FakeLetter &d) { d.silent_at = 0xFF; },
         {"Bank FF: no answer within 120 s"},
         ALL_BANKS},
        {"a bank not taken whole",
         [](FakeLetter &d) { d.short_at = 1; },
         {"Bank 01: the drive took 40860 of 40960 bytes"},
         {"00", "01"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        FakeLetter drive = cd_drive(dir);
        c.fault(drive);
        const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
        EXPECT_EQ(outcome.status, 0) << c.name;
        for (const std::string &line : c.lines)
            EXPECT_TRUE(outcome.has(line)) << c.name << ": no '" << line << "' in\n"
                                           << outcome.screen;
        EXPECT_TRUE(outcome.has("New firmware upgrade fail.")) << c.name << "\n" << outcome.screen;
        EXPECT_FALSE(outcome.has("successfully")) << c.name;
        EXPECT_EQ(outcome.banks(), c.banks) << c.name;
        EXPECT_FALSE(fs::exists(dir / "flash-D")) << c.name;
    }
}

// A volume in use is left alone and named; where Windows has no lock for
// the volume, the upgrade goes on without a word.
TEST(SptiUpgrade, VolumeLock) {
    struct Case {
        uint32_t error;
        bool upgraded;
    };
    for (const Case &c : {Case{win::ERROR_CODE_ACCESS_DENIED, false},
                          Case{win::ERROR_CODE_SHARING_VIOLATION, false},
                          Case{win::ERROR_CODE_INVALID_FUNCTION, true},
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
         "Cannot open D: read-write: Access is denied; run cdrwflash-win as administrator."},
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

TEST(SptiUpgrade, LettersThatAreNoCdDrive) {
    TempDir dir;
    const std::string file = firmware(dir, sealed_image("     "));
    Outcome outcome = run(dir, {fixed_disk('C'), cd_drive(dir)}, {"C:", file});
    EXPECT_TRUE(outcome.has("C: is not a CD drive.")) << outcome.screen;
    EXPECT_TRUE(outcome.log.empty());
    outcome = run(dir, {cd_drive(dir)}, {"Q:", file});
    EXPECT_TRUE(outcome.has("Q: is not a CD drive.")) << outcome.screen;
    EXPECT_TRUE(outcome.log.empty());
    outcome = run(dir, {fixed_disk('C')}, {file});
    EXPECT_TRUE(outcome.has("No CDRW drive are detected.")) << outcome.screen;
    EXPECT_TRUE(outcome.log.empty());
}

// Ctrl-C while a bank is in flight is noticed on the screen and acted on
// before the next bank; during the last bank, only once the drive is done.
TEST(SptiUpgrade, CtrlCDuringABankStopsBeforeTheNext) {
    TempDir dir;
    FakeLetter drive = cd_drive(dir);
    drive.ctrl_c_at = 2;
    Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
    EXPECT_EQ(outcome.status, INTERRUPTED_STATUS);
    EXPECT_TRUE(outcome.has("Do not interrupt the upgrade now.")) << outcome.screen;
    EXPECT_TRUE(outcome.has("Stopped by Ctrl-C before the next bank")) << outcome.screen;
    EXPECT_EQ(outcome.banks(), (std::vector<std::string>{"00", "01", "02"}));
    EXPECT_FALSE(fs::exists(dir / "flash-D"));
    EXPECT_EQ(outcome.log.back(), "close D:");

    drive.ctrl_c_at = 0xFF;
    const Bytes image = sealed_image();
    outcome = run(dir, {drive}, {firmware(dir, image)});
    EXPECT_EQ(outcome.status, INTERRUPTED_STATUS);
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_TRUE(read_bytes(dir / "flash-D") == image);
}

TEST(SptiUpgrade, UsageAndVersion) {
    TempDir dir;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"/?"}, {"--help"}, {"1", "fw.bin"}, {"D:", "a", "b"}}) {
        const Outcome outcome = run(dir, {}, args);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(outcome.has("as D:")) << outcome.screen;
        EXPECT_TRUE(outcome.has("real drives")) << outcome.screen;
        EXPECT_TRUE(outcome.has("administrator")) << outcome.screen;
        EXPECT_TRUE(outcome.log.empty());
    }
    const Outcome outcome = run(dir, {}, {"--version"});
    EXPECT_TRUE(outcome.has("cdrwflash-win: CDRW Firmware Upgrade program (V5.0), image \"AB2C \""))
        << outcome.screen;
}

// The dry run: the same screens and status as a real run against the same
// model, only the INQUIRY and MODE SENSE that come before the download
// reach the drive through Windows, and the saved copy replays on the
// emulated PC.
constexpr const char *NOTHING_SENT =
    "cdrwflash-win: dry run on a copy of D:: nothing was sent to the drive but INQUIRY and MODE "
    "SENSE";

FakeLetter drive_of_revision(const TempDir &dir, const std::string &revision) {
    FakeLetter drive = cd_drive(dir);
    drive.drive.revision = revision;
    return drive;
}

// The CDB of every command that reached a letter before its first bank.
std::vector<std::string> sent_before_download(const Outcome &real) {
    std::vector<std::string> sent;
    for (const std::string &line : real.lines_starting("io ")) {
        if (line.rfind("io D: 55", 0) == 0)
            break;
        sent.push_back(line);
    }
    return sent;
}

TEST(SptiDryRun, EndsAsTheRealRunAndSendsOnlyInquiryAndModeSense) {
    Bytes bad = sealed_image("AB2C ");
    bad[100] ^= 0x01;
    struct Case {
        const char *name;
        Bytes image;
        std::string revision;
        std::vector<std::string> args; // before the firmware file
        const char *line;
        bool copied; // whether the run got as far as the copy
    };
    const std::vector<Case> cases = {
        {"a fitting image",
         sealed_image("AB2C "),
         "AB2C",
         {},
         "New firmware upgrade successfully.",
         true},
        {"port mode by letter",
         sealed_image("     "),
         "AB2C",
         {"D:"},
         "New firmware upgrade successfully.",
         true},
        {"a wrong revision",
         sealed_image("AB2C "),
         "AB1C",
         {},
         "This firmware version can not be updated.",
         false},
        {"a bad checksum", bad, "AB2C", {}, "The firmware check sum is not correct.", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir real_dir;
        TempDir dry_dir;
        std::vector<std::string> real_args = c.args;
        real_args.push_back(firmware(real_dir, c.image));
        std::vector<std::string> dry_args = {"--dry-run"};
        dry_args.insert(dry_args.end(), c.args.begin(), c.args.end());
        dry_args.push_back(firmware(dry_dir, c.image));
        const Outcome real = run(real_dir, {drive_of_revision(real_dir, c.revision)}, real_args);
        const Outcome dry = run(dry_dir, {drive_of_revision(dry_dir, c.revision)}, dry_args);
        EXPECT_TRUE(real.has(c.line)) << real.screen;
        EXPECT_EQ(support::differences_from_real_run(dry, real), std::vector<std::string>{});
        EXPECT_EQ(dry.lines_starting("io "), sent_before_download(real));
        for (const std::string &line : dry.lines_starting("io ")) {
            const bool read = line.rfind("io D: 12", 0) == 0 || line.rfind("io D: 5A", 0) == 0;
            EXPECT_TRUE(read) << line;
        }
        EXPECT_TRUE(dry.banks().empty());
        EXPECT_FALSE(fs::exists(dry_dir / "flash-D"));
        const std::string closing =
            c.copied ? NOTHING_SENT
                     : "cdrwflash-win: dry run: nothing was sent to the drive but INQUIRY and "
                       "MODE SENSE";
        EXPECT_NE(dry.err.find(closing), std::string::npos) << dry.err;
    }
}

TEST(SptiDryRun, SavedCopyReplaysOnTheEmulatedPc) {
    TempDir dir;
    FakeLetter drive = drive_of_revision(dir, "AB3C");
    drive.drive.inquiry_length = 38;
    drive.drive.byte36 = 'X';
    drive.drive.byte37 = 'Y';
    const std::string image = firmware(dir, sealed_image("AB2C "));
    const fs::path copy = dir / "copy.machine";
    const Outcome dry = run(dir, {drive}, {"--dry-run", "--save", copy.string(), image});
    EXPECT_EQ(dry.status, 0);
    EXPECT_TRUE(dry.has("New firmware upgrade successfully.")) << dry.screen;
    EXPECT_NE(dry.err.find("cdrwflash-win: the copy of D: is in " + copy.string()),
              std::string::npos)
        << dry.err;
    const support::Replay replayed = support::replay(dir, CDRWFLASH_EXE, copy, image);
    EXPECT_EQ(replayed.status, 0);
    EXPECT_NE(replayed.screen.find("Drive 0 : ATAPI   CD-R/RW         , firmware version:AB3CXY\n"),
              std::string::npos)
        << replayed.screen;
    EXPECT_NE(replayed.screen.find("New firmware upgrade successfully."), std::string::npos)
        << replayed.screen;
}

// The options are the Linux program's: --save alone is no option.
TEST(SptiDryRun, SaveWithoutADryRunGetsTheUsage) {
    TempDir dir;
    const Outcome outcome =
        run(dir, {cd_drive(dir)}, {"--save", (dir / "copy").string(), "fw.bin"});
    EXPECT_NE(outcome.out.find("[--dry-run [--save file]]"), std::string::npos) << outcome.out;
    EXPECT_TRUE(outcome.lines_starting("io ").empty());
    EXPECT_FALSE(fs::exists(dir / "copy"));
}

// The gate sits where the packet is handed to Windows: whatever the core
// asks in a dry run, only INQUIRY and MODE SENSE without data out reach the
// drive.
TEST(SptiDryRun, TheCarrierHandsWindowsOnlyInquiryAndModeSense) {
    TempDir dir;
    const Outcome outcome = support::run_in_child(dir, "", [&] {
        win::install(
            std::make_unique<spti_test::FakeWindows>(std::vector{cd_drive(dir)}, dir / "log"));
        support::Arguments argv("cdrwflash-win", {"--dry-run"});
        std::vector<char *> args(argv.values(), argv.values() + argv.count());
        passthrough::take_dry_run_options(args, "cdrwflash-win");
        win::name_drive('D');
        if (passthrough::open_for_upgrade(0) != 1)
            std::exit(2);
        passthrough::core.current_drive = 0;
        struct Packet {
            uint8_t opcode;
            passthrough::Direction direction;
        };
        for (const Packet &p :
             {Packet{0x55, passthrough::Direction::out}, Packet{0x55, passthrough::Direction::none},
              Packet{0x00, passthrough::Direction::none}, Packet{0x3B, passthrough::Direction::out},
              Packet{0x12, passthrough::Direction::out}, Packet{0x12, passthrough::Direction::in},
              Packet{0x5A, passthrough::Direction::in}}) {
            uint8_t cdb[12] = {p.opcode, 0, 0x46, 0x57, 0x55, 0x50, 0, 0, 24};
            uint8_t data[24] = {};
            passthrough::Command command;
            command.packet = cdb;
            command.direction = p.direction;
            command.length = p.direction == passthrough::Direction::none ? 0 : sizeof data;
            command.data = command.length > 0 ? data : nullptr;
            command.time_out_ms = passthrough::COMMAND_TIME_OUT_MS;
            const passthrough::Answer answer = passthrough::hand_to_carrier(command);
            std::fprintf(stderr, "%02X %s\n", p.opcode,
                         answer.ending == passthrough::Ending::failed ? answer.failure.c_str()
                                                                      : "carried");
        }
        passthrough::close_drive(0);
        std::exit(0);
    });
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.lines_starting("io "),
              (std::vector<std::string>{"io D: 120046575550000018000000 in 24 30",
                                        "io D: 5A0046575550000018000000 in 24 30"}));
    const std::string refused =
        " not sent: a dry run sends the drive only INQUIRY and MODE SENSE\n";
    EXPECT_EQ(outcome.err, "55" + refused + "55" + refused + "00" + refused + "3B" + refused +
                               "12" + refused + "12 carried\n5A carried\n");
}

} // namespace
