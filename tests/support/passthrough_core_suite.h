// The pass-through core's own behaviour, once for every carrier: whole runs
// of the program against a fake of its system whose drives are the emulated
// CD-RW's command layer. A carrier's tests instantiate the suite with a
// description of their fake (INSTANTIATE_TYPED_TEST_SUITE_P(Name,
// PassThroughCore, Carrier)):
//
//   Drive                      the fake's description of one device
//   PROGRAM                    the program's name, "cdrwflash-sg"
//   INTERRUPTION               the words for the interruption interrupt_at brings
//   cd_drive(dir, k)           the k-th CD drive, its flash in flash(dir, k)
//   other_device()             a device the system lists that is no CD drive
//   name(k)                    drive k as the screen and the dry run name it
//   port(k)                    drive k as the command line names it
//   io_line(cdb, dir, len, ms) the fake's log line of a command
//   time_out_ms(logged)        a logged time-out in milliseconds
//   no_answer_at(drive, bank)  the system gives up on that bank
//   GONE_WAYS, gone_at(drive, bank, way)
//                              the system says the drive is gone, each way it can
//   run(dir, drives, args, input)   the question answered with --yes
//   ask(dir, drives, args, input)   the question left to the input
//   expect_interrupted(outcome), expect_released(outcome, name)
//   opened_for_upgrade(outcome) whether the drive was opened for the banks
//   usage_marks()              what only this program's usage says
//   LONG_PATHS                 whether the host's file layer opens what the
//                              carrier hands over for a long path
//
// Drive has the fields drive (emupc::CdrwConfig), refuse, refuse_sense,
// silent_at, short_at, short_by, interrupt_at, intervene_at and
// wait_for_indicator.
#pragma once

#include "emupc/machine_file.h"
#include "emupc/scsi_cdrw.h"
#include "image_builder.h"
#include "platform/platform.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/dry_run.h"
#include "tests/support/passthrough_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace support {

namespace core_suite {

namespace fs = std::filesystem;

constexpr const char *IMAGE_ID = "AB2C ";
constexpr size_t FLASH_SIZE = 262144;
constexpr size_t CDB_DIGITS = 24;
constexpr unsigned BANK_LENGTH = 40960;
const std::vector<std::string> ALL_BANKS = {"00", "01", "02", "03", "04", "05", "FF"};

inline Bytes sealed_image(const std::string &id = IMAGE_ID) {
    return cdrwfw::seal(cdrwfw::sample_payload(), id).file;
}

inline std::string firmware(const RunDir &dir, const Bytes &image) {
    write_bytes(dir / "fw.bin", image);
    return (dir / "fw.bin").string();
}

// One "io" line of a fake's log: its node, CDB, direction, length and
// time-out as logged.
struct Io {
    std::string node, cdb, direction, time_out;
    unsigned length = 0;
};

inline Io io_of(const std::string &line) {
    std::istringstream fields(line);
    std::string io;
    Io entry;
    fields >> io >> entry.node >> entry.cdb >> entry.direction >> entry.length >> entry.time_out;
    return entry;
}

inline bool is_bank(const Io &io) {
    return io.cdb.rfind("55", 0) == 0;
}

} // namespace core_suite

template <typename Carrier> class PassThroughCore : public testing::Test {
  protected:
    using Drive = typename Carrier::Drive;

    static Drive cd_drive(const RunDir &dir, unsigned k = 0) { return Carrier::cd_drive(dir, k); }
    static Outcome run(const RunDir &dir, const std::vector<Drive> &drives,
                       const std::vector<std::string> &args, const std::string &input = "") {
        return Carrier::run(dir, drives, args, input);
    }
    static Outcome ask(const RunDir &dir, const std::vector<Drive> &drives,
                       const std::vector<std::string> &args, const std::string &input = "") {
        return Carrier::ask(dir, drives, args, input);
    }
    static std::string firmware(const RunDir &dir, const Bytes &image) {
        return core_suite::firmware(dir, image);
    }
    static Bytes sealed_image(const std::string &id = core_suite::IMAGE_ID) {
        return core_suite::sealed_image(id);
    }
};

TYPED_TEST_SUITE_P(PassThroughCore);

using namespace core_suite;

TYPED_TEST_P(PassThroughCore, DiscoveryFlashesTheDriveByteForByte) {
    RunDir dir;
    const Bytes image = this->sealed_image();
    const Outcome outcome = this->run(dir, {TypeParam::other_device(), this->cd_drive(dir)},
                                      {this->firmware(dir, image)});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.has("Check " + TypeParam::name(0) + " ok.")) << outcome.screen;
    EXPECT_TRUE(outcome.has("Drive 0 : ATAPI   CD-R/RW         , firmware version:AB2C\n"))
        << outcome.screen;
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_EQ(outcome.banks(), ALL_BANKS);
    const Bytes flash = read_bytes(TypeParam::flash(dir, 0));
    ASSERT_EQ(flash.size(), FLASH_SIZE);
    EXPECT_TRUE(flash == image);
    TypeParam::expect_released(outcome, "discovery");
}

TYPED_TEST_P(PassThroughCore, PortModeFlashesTheNamedDrive) {
    RunDir dir;
    const Bytes image = this->sealed_image("     ");
    const Outcome outcome =
        this->run(dir, {this->cd_drive(dir)}, {TypeParam::port(0), this->firmware(dir, image)});
    EXPECT_TRUE(outcome.has("Transfering firmware...")) << outcome.screen;
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    // No discovery: the named drive alone is asked.
    EXPECT_FALSE(outcome.has("Check ")) << outcome.screen;
    EXPECT_EQ(outcome.banks(), ALL_BANKS);
    EXPECT_TRUE(read_bytes(TypeParam::flash(dir, 0)) == image);
    TypeParam::expect_released(outcome, "port mode");
}

// Every packet goes out whole, with a time-out that fits it: the last bank
// returns only after the flash is programmed.
TYPED_TEST_P(PassThroughCore, EveryCommandHasTwelveBytesAndItsTimeOut) {
    RunDir dir;
    const Outcome outcome =
        this->run(dir, {this->cd_drive(dir)}, {this->firmware(dir, this->sealed_image())});
    ASSERT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    const std::vector<std::string> ios = outcome.lines_starting("io ");
    ASSERT_EQ(ios.size(), 1u + 1u + 7u); // INQUIRY, MODE SENSE, seven banks
    for (const std::string &line : ios) {
        const Io io = io_of(line);
        EXPECT_EQ(io.cdb.size(), CDB_DIGITS) << line;
        const bool last_bank = is_bank(io) && io.cdb.substr(12, 2) == "FF";
        EXPECT_EQ(TypeParam::time_out_ms(io.time_out),
                  last_bank ? passthrough::LAST_BANK_TIME_OUT_MS : passthrough::COMMAND_TIME_OUT_MS)
            << line;
        if (is_bank(io)) {
            EXPECT_EQ(io.direction, "out");
            EXPECT_EQ(io.length, BANK_LENGTH);
        }
    }
    EXPECT_EQ(ios[0], TypeParam::io_line("120000002600000000000000", "in", 38,
                                         passthrough::COMMAND_TIME_OUT_MS));
}

// The INQUIRY's length comes from its byte 4, whatever the system's count
// says: the fakes pad a short reply and report nothing left over.
TYPED_TEST_P(PassThroughCore, InquiryLengthFromItsOwnLengthByte) {
    struct Case {
        int length;
        const char *version;
    };
    for (const Case &c :
         {Case{36, "firmware version:AB2C\n"}, Case{38, "firmware version:AB2CXY\n"}}) {
        RunDir dir;
        auto drive = this->cd_drive(dir);
        drive.drive.inquiry_length = c.length;
        drive.drive.byte36 = 'X';
        drive.drive.byte37 = 'Y';
        const Outcome outcome =
            this->run(dir, {drive}, {this->firmware(dir, this->sealed_image())});
        EXPECT_TRUE(outcome.has(c.version)) << c.length << "\n" << outcome.screen;
    }
}

// The endings of the emulated PC's upgrade, with the sense or the core's
// words for each failure; none programs the flash.
TYPED_TEST_P(PassThroughCore, FailuresEndAsOnThePortsWithTheirSense) {
    using Drive = typename TypeParam::Drive;
    struct Case {
        const char *name;
        std::function<void(Drive &)> fault;
        std::vector<std::string> lines;
        std::vector<std::string> banks;
    };
    const std::vector<Case> cases = {
        {"refused bank",
         [](Drive &d) { d.drive.refuse_bank = 3; },
         {"Bank 03: sense 2/26/00", "The firmware received is not correct."},
         {"00", "01", "02", "03"}},
        {"flash fails its check",
         [](Drive &d) { d.drive.fail_flash = true; },
         {"Bank FF: sense 3/0C/00", "The firmware written in flash memory is not correct."},
         ALL_BANKS},
        {"illegal request", [](Drive &d) { d.refuse = 0x55; }, {"Bank 00: sense 5/20/00"}, {"00"}},
        {"a bank without answer",
         [](Drive &d) { TypeParam::no_answer_at(d, 2); },
         {"Bank 02: no answer within 30 s"},
         {"00", "01", "02"}},
        {"the last bank without answer",
         [](Drive &d) { TypeParam::no_answer_at(d, 0xFF); },
         {"Bank FF: no answer within 120 s"},
         ALL_BANKS},
        {"a bank that lasted its time-out and came back good",
         [](Drive &d) { d.silent_at = 3; },
         {"Bank 03: no answer within 30 s"},
         {"00", "01", "02", "03"}},
        {"the last bank that lasted its time-out and came back good",
         [](Drive &d) { d.silent_at = 0xFF; },
         {"Bank FF: no answer within 120 s"},
         ALL_BANKS},
        {"a bank not taken whole",
         [](Drive &d) { d.short_at = 1; },
         {"Bank 01: the drive took 40860 of 40960 bytes"},
         {"00", "01"}},
        {"a bank one byte short",
         [](Drive &d) {
             d.short_at = 4;
             d.short_by = 1;
         },
         {"Bank 04: the drive took 40959 of 40960 bytes"},
         {"00", "01", "02", "03", "04"}},
    };
    for (const Case &c : cases) {
        RunDir dir;
        Drive drive = this->cd_drive(dir);
        c.fault(drive);
        const Outcome outcome =
            this->run(dir, {drive}, {this->firmware(dir, this->sealed_image())});
        EXPECT_EQ(outcome.status, passthrough::exit_status::UPGRADE_FAILED) << c.name;
        for (const std::string &line : c.lines)
            EXPECT_TRUE(outcome.has(line)) << c.name << ": no '" << line << "' in\n"
                                           << outcome.screen;
        EXPECT_TRUE(outcome.has("New firmware upgrade fail.")) << c.name << "\n" << outcome.screen;
        EXPECT_FALSE(outcome.has("successfully")) << c.name;
        // Nothing came between the banks: no other program is blamed.
        EXPECT_FALSE(outcome.has("Another program's command")) << c.name << "\n" << outcome.screen;
        EXPECT_EQ(outcome.banks(), c.banks) << c.name;
        EXPECT_FALSE(fs::exists(TypeParam::flash(dir, 0))) << c.name;
        TypeParam::expect_released(outcome, c.name);
    }
}

// A bank after bank 0 refused: the screen says what may have come between
// the banks, and the sense stays on the line above the failure line. A
// refused bank 0 has nothing in between.
TYPED_TEST_P(PassThroughCore, RefusedBankAfterTheFirstGivesAHint) {
    using Drive = typename TypeParam::Drive;
    const std::string hint =
        "Another program's command between two banks ends the download on some drives.";
    struct Case {
        const char *name;
        std::function<void(Drive &)> fault;
        const char *sense; // the row above the failure line
        bool hint;         // the row above it is the hint
    };
    const std::vector<Case> cases = {
        {"a command between banks 1 and 2",
         [](Drive &d) {
             d.drive.abort_on_intervening = true;
             d.intervene_at = 2;
         },
         "Bank 02: sense 5/2C/00", true},
        {"bank 0 refused", [](Drive &d) { d.refuse = 0x55; }, "Bank 00: sense 5/20/00", false},
    };
    for (const Case &c : cases) {
        RunDir dir;
        Drive drive = this->cd_drive(dir);
        c.fault(drive);
        const Outcome outcome = this->run(
            dir, {drive}, {TypeParam::port(0), this->firmware(dir, this->sealed_image("     "))});
        const std::vector<std::string> rows = outcome.rows();
        ASSERT_GE(rows.size(), 4u) << c.name;
        const size_t failure = rows.size() - 2;
        EXPECT_EQ(rows[failure], "New firmware upgrade fail.") << c.name << "\n" << outcome.screen;
        EXPECT_EQ(rows[failure - 1], c.sense) << c.name << "\n" << outcome.screen;
        if (c.hint) {
            EXPECT_EQ(rows[failure - 2], hint) << c.name << "\n" << outcome.screen;
        } else {
            EXPECT_FALSE(outcome.has(hint)) << c.name << "\n" << outcome.screen;
        }
        EXPECT_FALSE(fs::exists(TypeParam::flash(dir, 0))) << c.name;
    }
}

// Whether the drive was found or named on the command line.
TYPED_TEST_P(PassThroughCore, ChecksumGateKeepsTheLastBank) {
    for (const bool named : {false, true}) {
        RunDir dir;
        Bytes image = this->sealed_image(named ? "     " : IMAGE_ID);
        image[100] ^= 0x01;
        std::vector<std::string> args = {this->firmware(dir, image)};
        if (named)
            args.insert(args.begin(), TypeParam::port(0));
        const Outcome outcome = this->run(dir, {this->cd_drive(dir)}, args);
        EXPECT_TRUE(outcome.has("The firmware check sum is not correct.")) << named << "\n"
                                                                           << outcome.screen;
        EXPECT_EQ(outcome.banks(), (std::vector<std::string>{"00", "01", "02", "03", "04", "05"}))
            << named;
        EXPECT_FALSE(fs::exists(TypeParam::flash(dir, 0))) << named;
    }
}

// The sense as the drive gave it, in either layout, its qualifier too.
TYPED_TEST_P(PassThroughCore, SenseOfEitherLayoutIsShownAsTheDriveGaveIt) {
    struct Case {
        Bytes sense;
        const char *line;
    };
    const std::vector<Case> cases = {
        {{0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01, 0, 0, 0, 0},
         "INQUIRY: sense 5/24/01"},
        {{0xF1, 0, 0x04, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x44, 0x93, 0, 0, 0, 0},
         "INQUIRY: sense 4/44/93"},
        {{0x72, 0x03, 0x0C, 0x02, 0, 0, 0, 0}, "INQUIRY: sense 3/0C/02"},
        {{0x73, 0x06, 0x29, 0x07, 0, 0, 0, 0}, "INQUIRY: sense 6/29/07"},
    };
    for (const Case &c : cases) {
        RunDir dir;
        auto drive = this->cd_drive(dir);
        drive.refuse = 0x12;
        drive.refuse_sense = c.sense;
        const Outcome outcome = this->run(
            dir, {drive}, {TypeParam::port(0), this->firmware(dir, this->sealed_image("     "))});
        EXPECT_TRUE(outcome.has(c.line)) << c.line << "\n" << outcome.screen;
    }
}

// A drive that goes away during the download (a USB drive pulled out): the
// line says what that means for it, before the last bank and after, and
// the run ends with its own status.
TYPED_TEST_P(PassThroughCore, DriveGoneSaysWhatItMeansForTheDrive) {
    struct Case {
        int bank;
        std::vector<std::string> lines;
        std::vector<std::string> banks;
    };
    const std::vector<Case> cases = {
        {3,
         {"The drive is gone: nothing was programmed.", "Reconnect it and start again."},
         {"00", "01", "02", "03"}},
        {0xFF,
         {"The drive is gone after the last bank went out: it may still be programming.",
          "Leave it powered for a few minutes before anything else."},
         ALL_BANKS},
    };
    for (unsigned way = 0; way < TypeParam::GONE_WAYS; ++way) {
        for (const Case &c : cases) {
            const std::string name =
                "way " + std::to_string(way) + ", bank " + std::to_string(c.bank);
            RunDir dir;
            auto drive = this->cd_drive(dir);
            TypeParam::gone_at(drive, c.bank, way);
            const Outcome outcome =
                this->run(dir, {drive}, {this->firmware(dir, this->sealed_image())});
            EXPECT_EQ(outcome.status, passthrough::exit_status::DRIVE_GONE) << name;
            for (const std::string &line : c.lines)
                EXPECT_TRUE(outcome.has(line)) << name << ": no '" << line << "' in\n"
                                               << outcome.screen;
            EXPECT_TRUE(outcome.has("New firmware upgrade fail.")) << name;
            EXPECT_EQ(outcome.banks(), c.banks) << name;
            TypeParam::expect_released(outcome, name);
        }
    }
}

TYPED_TEST_P(PassThroughCore, WrongRevisionSendsNoBank) {
    RunDir dir;
    auto drive = this->cd_drive(dir);
    drive.drive.revision = "AB1C";
    const Outcome outcome = this->run(dir, {drive}, {this->firmware(dir, this->sealed_image())});
    EXPECT_TRUE(outcome.has("This firmware version can not be updated.")) << outcome.screen;
    EXPECT_TRUE(outcome.banks().empty());
    EXPECT_FALSE(TypeParam::opened_for_upgrade(outcome));
}

TYPED_TEST_P(PassThroughCore, PortModeInquiryFailureShowsItsSense) {
    RunDir dir;
    auto drive = this->cd_drive(dir);
    drive.refuse = 0x12;
    const Outcome outcome = this->run(
        dir, {drive}, {TypeParam::port(0), this->firmware(dir, this->sealed_image("     "))});
    EXPECT_TRUE(outcome.has("INQUIRY: sense 5/20/00")) << outcome.screen;
    EXPECT_TRUE(outcome.has("No CDRW detected on this port.")) << outcome.screen;
}

// An interruption while a bank is in flight is noticed on the screen and
// acted on before the next bank; during the last bank, only once the drive
// is done.
TYPED_TEST_P(PassThroughCore, InterruptionDuringABankStopsBeforeTheNext) {
    // Bank 5's stop is the one before the last bank, which programs the flash.
    for (const int bank : {2, 5}) {
        RunDir dir;
        auto drive = this->cd_drive(dir);
        drive.interrupt_at = bank;
        const Outcome outcome =
            this->run(dir, {drive}, {this->firmware(dir, this->sealed_image())});
        TypeParam::expect_interrupted(outcome);
        EXPECT_TRUE(outcome.has("Do not interrupt the upgrade now.")) << outcome.screen;
        EXPECT_TRUE(outcome.has(std::string("Stopped by ") + TypeParam::INTERRUPTION +
                                " before the next bank"))
            << bank << "\n"
            << outcome.screen;
        const std::vector<std::string> banks(ALL_BANKS.begin(), ALL_BANKS.begin() + bank + 1);
        EXPECT_EQ(outcome.banks(), banks);
        EXPECT_FALSE(fs::exists(TypeParam::flash(dir, 0))) << bank;
        TypeParam::expect_released(outcome, TypeParam::INTERRUPTION);
    }
}

TYPED_TEST_P(PassThroughCore, InterruptionDuringTheLastBankWaitsForTheFlash) {
    RunDir dir;
    auto drive = this->cd_drive(dir);
    drive.interrupt_at = 0xFF;
    const Bytes image = this->sealed_image();
    const Outcome outcome = this->run(dir, {drive}, {this->firmware(dir, image)});
    TypeParam::expect_interrupted(outcome);
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_TRUE(read_bytes(TypeParam::flash(dir, 0)) == image);
}

TYPED_TEST_P(PassThroughCore, BusyIndicatorTurnsWhileACommandIsInFlight) {
    RunDir dir;
    auto drive = this->cd_drive(dir);
    drive.wait_for_indicator = true;
    const Outcome outcome = this->run(dir, {drive}, {this->firmware(dir, this->sealed_image())});
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_EQ(outcome.lines_starting("indicator turned").size(),
              outcome.lines_starting("io ").size());
    EXPECT_TRUE(outcome.lines_starting("indicator still").empty());
}

// Help, in each spelling users type, shows the usage (how a drive is
// named, that the program talks to real drives), the options and the exit
// statuses; a command line that does not fit is said on standard error with
// status 2, and no word of it becomes a file name or a drive.
TYPED_TEST_P(PassThroughCore, HelpAndUsageErrorsAsUsersKnowThem) {
    RunDir dir;
    for (const char *help : {"-h", "--help", "-?", "/?", "/h", "/help"}) {
        const Outcome outcome = this->ask(dir, {}, {help});
        EXPECT_EQ(outcome.status, 0) << help;
        for (const std::string &mark : TypeParam::usage_marks())
            EXPECT_NE(outcome.out.find(mark), std::string::npos)
                << help << ": no '" << mark << "' in\n"
                << outcome.out;
        for (const char *part : {"real drives", "--yes", "--dry-run",
                                 "Exit status:", "the question was not answered y or yes"})
            EXPECT_NE(outcome.out.find(part), std::string::npos) << help << ": " << part;
        EXPECT_TRUE(outcome.log.empty());
    }
    struct Case {
        std::vector<std::string> args;
        const char *said;
    };
    const std::vector<Case> cases = {
        {{"-v", "-x"}, "unrecognized option '-x'"},
        {{"--dryrun"}, "unrecognized option '--dryrun'"},
        {{"-x", "fw.bin"}, "unrecognized option '-x'"},
        {{"--yes=no"}, "option '--yes' takes no value"},
        {{"--list", "fw.bin"}, "option '--list' takes no drive, no file"},
        {{"--log"}, "option '--log' requires a value"},
        {{"--dry-run", "--save"}, "option '--save' requires a value"},
        {{"--save", "copy", "fw.bin"}, "option '--save' needs --dry-run"},
        {{"1", "fw.bin"}, "'1' is no "},
        {{"a", "b", "c"}, "extra operand 'c'"},
    };
    for (const Case &c : cases) {
        RunDir case_dir;
        const Outcome outcome = this->ask(case_dir, {this->cd_drive(case_dir)}, c.args);
        EXPECT_EQ(outcome.status, passthrough::exit_status::USAGE) << c.args[0];
        EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(std::string("Try '") + TypeParam::PROGRAM + " --help'"),
                  std::string::npos)
            << outcome.err;
        EXPECT_TRUE(outcome.log.empty()) << c.args[0];
    }
    // After --, a word that looks like an option is a file name.
    RunDir ended_dir;
    const Outcome ended = this->ask(ended_dir, {this->cd_drive(ended_dir)}, {"--", "-v"});
    EXPECT_TRUE(ended.has("Open file: -v error")) << ended.screen;
    EXPECT_EQ(ended.status, passthrough::exit_status::FILE_FAILED);
}

// The question before the first bank names the drive and the image; only
// y or yes sends anything, and --yes answers it for a script.
TYPED_TEST_P(PassThroughCore, OnlyYesToTheQuestionSendsTheBanks) {
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *input;
        int status;
    };
    const std::vector<Case> cases = {
        {"y", {}, "y\n", passthrough::exit_status::UPGRADED},
        {"yes", {}, "yes\n", passthrough::exit_status::UPGRADED},
        {"n", {}, "n\n", passthrough::exit_status::DECLINED},
        {"yesterday", {}, "yesterday\n", passthrough::exit_status::DECLINED},
        {"an empty line, then the end", {}, "\n", passthrough::exit_status::DECLINED},
        {"the end of the input", {}, "", passthrough::exit_status::DECLINED},
        {"--yes", {"--yes"}, "", passthrough::exit_status::UPGRADED},
        {"a dry run told n", {"--dry-run"}, "n\n", passthrough::exit_status::DECLINED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunDir dir;
        const Bytes image = this->sealed_image();
        std::vector<std::string> args = c.options;
        args.push_back(this->firmware(dir, image));
        const Outcome outcome = this->ask(dir, {this->cd_drive(dir)}, args, c.input);
        EXPECT_EQ(outcome.status, c.status) << outcome.out;
        EXPECT_NE(outcome.out.find("Drive: " + TypeParam::name(0) +
                                   ", vendor ATAPI, product CD-R/RW, revision AB2C"),
                  std::string::npos)
            << outcome.out;
        EXPECT_NE(outcome.out.find("Image: identification \"AB2C"), std::string::npos)
            << outcome.out;
        EXPECT_NE(outcome.out.find("Upgrade? (y/n)"), std::string::npos);
        const bool upgraded = c.status == passthrough::exit_status::UPGRADED;
        EXPECT_EQ(outcome.banks(), upgraded ? ALL_BANKS : std::vector<std::string>{});
        EXPECT_EQ(fs::exists(TypeParam::flash(dir, 0)), upgraded);
        // Nothing after INQUIRY reached the drive: not even MODE SENSE.
        if (!upgraded) {
            EXPECT_NE(outcome.out.find("nothing was sent to the drive"), std::string::npos);
            for (const std::string &line : outcome.lines_starting("io "))
                EXPECT_EQ(io_of(line).cdb.substr(0, 2), "12") << line;
        }
    }
}

// Each end of a run has its status; a dry run ends with the real run's.
TYPED_TEST_P(PassThroughCore, EachEndHasItsExitStatus) {
    using Drive = typename TypeParam::Drive;
    struct Case {
        const char *name;
        std::function<void(Drive &)> drive;
        std::function<std::vector<std::string>(const RunDir &)> args;
        int status;
        const char *said;
    };
    const auto file = [](const Bytes &bytes) {
        return [bytes](const RunDir &dir) {
            return std::vector<std::string>{core_suite::firmware(dir, bytes)};
        };
    };
    Bytes bad = sealed_image();
    bad[100] ^= 0x01;
    const std::vector<Case> cases = {
        {"a newer drive", [](Drive &d) { d.drive.revision = "AB1C"; }, file(sealed_image()),
         passthrough::exit_status::IMAGE_REFUSED, "This firmware version can not be updated."},
        {"a wrong checksum", [](Drive &) {}, file(bad), passthrough::exit_status::IMAGE_REFUSED,
         "The firmware check sum is not correct."},
        {"an empty file", [](Drive &) {}, file({}), passthrough::exit_status::IMAGE_REFUSED,
         " holds 0 bytes: too few for a firmware image."},
        {"a one-byte file", [](Drive &) {}, file({'A'}), passthrough::exit_status::IMAGE_REFUSED,
         " holds 1 bytes: too few for a firmware image."},
        {"a missing file", [](Drive &) {},
         [](const RunDir &dir) { return std::vector<std::string>{(dir / "none.bin").string()}; },
         passthrough::exit_status::FILE_FAILED, "none.bin error"},
        {"a named drive of another model", [](Drive &d) { d.drive.product = "CD-ROM          "; },
         [](const RunDir &dir) {
             return std::vector<std::string>{TypeParam::port(0),
                                             core_suite::firmware(dir, sealed_image())};
         },
         passthrough::exit_status::NO_DRIVE, "a model the drive list does not offer."},
        {"a named drive whose revision is newer", [](Drive &d) { d.drive.revision = "AB1C"; },
         [](const RunDir &dir) {
             return std::vector<std::string>{TypeParam::port(0),
                                             core_suite::firmware(dir, sealed_image())};
         },
         passthrough::exit_status::IMAGE_REFUSED, "This firmware version can not be updated."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool dry : {false, true}) {
            RunDir dir;
            Drive drive = this->cd_drive(dir);
            c.drive(drive);
            std::vector<std::string> args = c.args(dir);
            if (dry)
                args.insert(args.begin(), "--dry-run");
            const Outcome outcome = this->run(dir, {drive}, args);
            EXPECT_EQ(outcome.status, c.status) << dry << outcome.out;
            EXPECT_NE(outcome.out.find(c.said), std::string::npos) << outcome.out;
            EXPECT_FALSE(fs::exists(TypeParam::flash(dir, 0)));
        }
    }
    RunDir dir;
    const Outcome none =
        this->run(dir, {TypeParam::other_device()}, {this->firmware(dir, this->sealed_image())});
    EXPECT_EQ(none.status, passthrough::exit_status::NO_DRIVE);
    // What the file layer says on standard error carries the program's name.
    RunDir folder_dir;
    fs::create_directory(folder_dir / "folder");
    const Outcome folder =
        this->run(folder_dir, {this->cd_drive(folder_dir)}, {(folder_dir / "folder").string()});
    EXPECT_EQ(folder.status, passthrough::exit_status::FILE_FAILED);
    EXPECT_EQ(folder.err.rfind(
                  std::string(TypeParam::PROGRAM) + ": " + (folder_dir / "folder").string(), 0),
              0u)
        << folder.err;
}

// A firmware file under a path longer than the utility's own file name is
// read whole, and named as it was given.
TYPED_TEST_P(PassThroughCore, AFileUnderALongPathIsRead) {
    if (!TypeParam::LONG_PATHS)
        GTEST_SKIP() << "the system's own file layer opens it: a tier's case";
    RunDir dir;
    fs::path folder = dir.path();
    while (folder.string().size() < 120)
        folder /= "a-folder-with-a-long-name";
    fs::create_directories(folder);
    const Bytes image = this->sealed_image();
    write_bytes(folder / "fw.bin", image);
    const Outcome outcome = this->run(dir, {this->cd_drive(dir)}, {(folder / "fw.bin").string()});
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    std::string unwrapped = outcome.out;
    unwrapped.erase(std::remove(unwrapped.begin(), unwrapped.end(), '\n'), unwrapped.end());
    EXPECT_NE(unwrapped.find("file " + (folder / "fw.bin").string()), std::string::npos)
        << outcome.out;
    EXPECT_TRUE(read_bytes(TypeParam::flash(dir, 0)) == image);
    RunDir missing_dir;
    const Outcome missing =
        this->run(missing_dir, {this->cd_drive(missing_dir)}, {(folder / "none.bin").string()});
    std::string said = missing.out;
    said.erase(std::remove(said.begin(), said.end(), '\n'), said.end());
    EXPECT_NE(said.find("Open file: " + (folder / "none.bin").string() + " error"),
              std::string::npos)
        << missing.out;
    EXPECT_EQ(missing.status, passthrough::exit_status::FILE_FAILED);
}

// The program's own lines break between words where the transcript would
// cut one at the screen's edge, from wherever the cursor stands.
TYPED_TEST_P(PassThroughCore, TheProgramsOwnLinesBreakBetweenWords) {
    RunDir dir;
    const std::string said = "Cannot open /dev/sg2 read-write: permission denied; run it as root, "
                             "or as a member of the group 'cdrom' that owns it.";
    const Outcome outcome = run_in_child(dir, "", [&] {
        platform::printf("Check D: ");
        passthrough::say("%s\n", said.c_str());
        passthrough::say("%s\n", said.c_str());
        platform::exit(0);
    });
    std::istringstream rows(outcome.out);
    std::string row;
    std::string joined;
    while (std::getline(rows, row)) {
        EXPECT_LE(row.size(), 80u) << row;
        EXPECT_NE(row.back(), ' ') << row;
        joined += (joined.empty() ? "" : " ") + row;
    }
    EXPECT_EQ(joined, "Check D: " + said + " " + said);
}

// A fifth drive does not fit the drive table: the list says so and names
// it, and the four that fit are listed and can be upgraded.
TYPED_TEST_P(PassThroughCore, ADriveBeyondTheListIsNamed) {
    RunDir dir;
    std::vector<typename TypeParam::Drive> drives;
    for (unsigned k = 0; k < 5; ++k)
        drives.push_back(this->cd_drive(dir, k));
    const Bytes image = this->sealed_image();
    const Outcome outcome = this->run(dir, drives, {this->firmware(dir, image)}, "3\nq\n");
    EXPECT_TRUE(outcome.has("Total 4 drives detected")) << outcome.out;
    EXPECT_TRUE(outcome.has("Check " + TypeParam::name(4) +
                            " not done: the list holds 4 drives; name it on the command line."))
        << outcome.out;
    EXPECT_FALSE(outcome.has("Check " + TypeParam::name(4) + " ok.")) << outcome.out;
    EXPECT_TRUE(read_bytes(TypeParam::flash(dir, 3)) == image) << outcome.out;
    EXPECT_FALSE(fs::exists(TypeParam::flash(dir, 4)));
}

TYPED_TEST_P(PassThroughCore, NoCdDriveIsNoDrive) {
    RunDir dir;
    const Outcome outcome =
        this->run(dir, {TypeParam::other_device()}, {this->firmware(dir, this->sealed_image())});
    EXPECT_TRUE(outcome.has("No CDRW drive are detected.")) << outcome.screen;
    EXPECT_TRUE(outcome.log.empty());
    // A dry run that opened no drive does not say that it sent one INQUIRY.
    RunDir dry_dir;
    const Outcome dry = this->run(dry_dir, {TypeParam::other_device()},
                                  {"--dry-run", this->firmware(dry_dir, this->sealed_image())});
    EXPECT_NE(dry.err.find(": dry run: no drive was opened, nothing was sent;"), std::string::npos)
        << dry.err;
    EXPECT_EQ(dry.status, passthrough::exit_status::NO_DRIVE);
}

// The dry run: the same screens and status as a real run against the same
// model; only the INQUIRY and MODE SENSE that come before the download
// reach the drive.
TYPED_TEST_P(PassThroughCore, DryRunEndsAsTheRealRunAndSendsOnlyWhatComesBeforeTheDownload) {
    using Drive = typename TypeParam::Drive;
    Bytes bad = this->sealed_image();
    bad[100] ^= 0x01;
    struct Case {
        const char *name;
        std::function<std::vector<Drive>(const RunDir &)> drives;
        Bytes image;
        bool port_mode;
        std::string input;
        const char *line; // on the screen of both runs
        int copied = -1;  // the drive whose copy took the download, -1 for none
    };
    const auto drive_of = [](const char *revision, bool refuse_inquiry) {
        return [revision, refuse_inquiry](const RunDir &dir) {
            Drive drive = TypeParam::cd_drive(dir, 0);
            drive.drive.revision = revision;
            if (refuse_inquiry)
                drive.refuse = 0x12;
            return std::vector<Drive>{drive};
        };
    };
    const std::vector<Case> cases = {
        {"a fitting image", drive_of("AB2C", false), this->sealed_image(), false, "",
         "New firmware upgrade successfully.", 0},
        {"port mode", drive_of("AB2C", false), this->sealed_image("     "), true, "",
         "New firmware upgrade successfully.", 0},
        {"a wrong revision", drive_of("AB1C", false), this->sealed_image(), false, "",
         "This firmware version can not be updated."},
        {"a bad checksum", drive_of("AB2C", false), bad, false, "",
         "The firmware check sum is not correct.", 0},
        {"an INQUIRY refused in port mode", drive_of("AB2C", true), this->sealed_image("     "),
         true, "", "No CDRW detected on this port."},
        // The second drive twice, then quit: the second pass finds the copy.
        {"the second of two drives, twice",
         [](const RunDir &dir) {
             Drive second = TypeParam::cd_drive(dir, 1);
             second.drive.revision = "AB3C";
             return std::vector<Drive>{TypeParam::cd_drive(dir, 0), second};
         },
         this->sealed_image(), false, "1\n1\nq\n", "firmware version:AB3C", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunDir real_dir;
        RunDir dry_dir;
        std::vector<std::string> real_args;
        std::vector<std::string> dry_args = {"--dry-run"};
        if (c.port_mode) {
            real_args.push_back(TypeParam::port(0));
            dry_args.push_back(TypeParam::port(0));
        }
        real_args.push_back(this->firmware(real_dir, c.image));
        dry_args.push_back(this->firmware(dry_dir, c.image));
        const Outcome real = this->run(real_dir, c.drives(real_dir), real_args, c.input);
        const Outcome dry = this->run(dry_dir, c.drives(dry_dir), dry_args, c.input);

        EXPECT_TRUE(real.has(c.line)) << real.screen;
        EXPECT_EQ(differences_from_real_run(dry, real), std::vector<std::string>{});
        EXPECT_EQ(dry.lines_starting("io "), sent_before_download(real));
        for (const std::string &line : dry.lines_starting("io ")) {
            const std::string opcode = io_of(line).cdb.substr(0, 2);
            EXPECT_TRUE(opcode == "12" || opcode == "5A") << line;
        }
        EXPECT_TRUE(dry.banks().empty());
        EXPECT_FALSE(fs::exists(TypeParam::flash(dry_dir, 0)));
        EXPECT_FALSE(fs::exists(TypeParam::flash(dry_dir, 1)));
        const std::string closing =
            std::string(TypeParam::PROGRAM) + ": dry run" +
            (c.copied < 0
                 ? std::string()
                 : " (the copy of " + TypeParam::name(static_cast<unsigned>(c.copied)) + ")") +
            ": " + NOTHING_SENT;
        EXPECT_NE(dry.err.find(closing), std::string::npos) << dry.err;
        EXPECT_EQ(real.err.find(NOTHING_SENT), std::string::npos) << real.err;
    }
}

// The saved copy holds what the drive answered, byte for byte, and replays
// on the emulated PC.
TYPED_TEST_P(PassThroughCore, DryRunsSavedCopyIsTheDrivesRepliesAndReplaysOnTheEmulatedPc) {
    struct SaveCase {
        const char *id;
        const char *line;
        bool mode_sense_sent;
    };
    for (const SaveCase &c :
         {SaveCase{"AB2C ", "New firmware upgrade successfully.", true},
          SaveCase{"AB4C ", "This firmware version can not be updated.", false}}) {
        SCOPED_TRACE(c.id);
        RunDir dir;
        auto drive = this->cd_drive(dir);
        drive.drive.revision = "AB3C";
        drive.drive.inquiry_length = 38;
        drive.drive.byte36 = 'X';
        drive.drive.byte37 = 'Y';
        const std::string image = this->firmware(dir, this->sealed_image(c.id));
        const fs::path copy = dir / "copy.machine";
        const Outcome dry = this->run(dir, {drive}, {"--dry-run", "--save", copy.string(), image});
        EXPECT_EQ(dry.status, c.mode_sense_sent ? passthrough::exit_status::UPGRADED
                                                : passthrough::exit_status::IMAGE_REFUSED);
        EXPECT_TRUE(dry.has("firmware version:AB3CXY")) << dry.screen;
        EXPECT_TRUE(dry.has(c.line)) << dry.screen;
        EXPECT_NE(dry.err.find(std::string(TypeParam::PROGRAM) + ": the copy of " +
                               TypeParam::name(0) + " is in " + copy.string()),
                  std::string::npos)
            << dry.err;

        const emupc::MachineConfig machine = emupc::load_machine_file(copy.string());
        const emupc::CdrwConfig &copied = machine.positions[0].cdrw;
        ASSERT_EQ(machine.positions[0].kind, emupc::DeviceKind::Cdrw);
        emupc::SettingsPlan faults(drive.drive);
        emupc::ScsiCdrw model(drive.drive, faults);
        const emupc::Packet inquiry = {0x12, 0, 0, 0, 38};
        const emupc::Packet mode_sense = {0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 24};
        EXPECT_EQ(copied.inquiry_data, model.start(inquiry).data_in);
        // A run that ends before its MODE SENSE has no reply to copy.
        if (c.mode_sense_sent)
            EXPECT_EQ(copied.mode_sense_data, model.start(mode_sense).data_in);
        else
            EXPECT_TRUE(copied.mode_sense_data.empty());
        EXPECT_FALSE(copied.refuse_command.has_value());

        const Replay replayed = replay(dir, CDRWFLASH_EXE, copy, image);
        EXPECT_EQ(replayed.status, 0);
        EXPECT_NE(
            replayed.screen.find("Drive 0 : ATAPI   CD-R/RW         , firmware version:AB3CXY\n"),
            std::string::npos)
            << replayed.screen;
        EXPECT_NE(replayed.screen.find(c.line), std::string::npos) << replayed.screen;
    }
}

// A copy that cannot be saved is said, the run's status becomes that of a file not written and the
// file in the way is left as it was; --save outside a dry run is no option.
TYPED_TEST_P(PassThroughCore, DryRunsSaveThatCannotBeDoneIsSaidAndLosesNothing) {
    struct SaveCase {
        const char *name;
        std::function<std::vector<std::string>(const RunDir &, const std::string &)> args;
        int status;
        const char *said; // on standard error, or on the screen for the usage
    };
    const std::vector<SaveCase> cases = {
        {"into the firmware file",
         [](const RunDir &, const std::string &image) {
             return std::vector<std::string>{"--dry-run", "--save", image, image};
         },
         passthrough::exit_status::FILE_FAILED, "it is the firmware file; nothing saved"},
        // Through a link, so that a fault would replace the link, not the test.
        {"into the program itself",
         [](const RunDir &dir, const std::string &image) {
             fs::create_symlink(fs::read_symlink("/proc/self/exe"), dir / "program");
             return std::vector<std::string>{"--dry-run", "--save", (dir / "program").string(),
                                             image};
         },
         passthrough::exit_status::FILE_FAILED, "it is the program itself; nothing saved"},
        {"into a directory",
         [](const RunDir &dir, const std::string &image) {
             fs::create_directory(dir / "folder");
             return std::vector<std::string>{"--dry-run", "--save", (dir / "folder").string(),
                                             image};
         },
         passthrough::exit_status::FILE_FAILED, "it is not a regular file; nothing saved"},
        {"no drive chosen",
         [](const RunDir &dir, const std::string &image) {
             return std::vector<std::string>{"--dry-run", "--save", (dir / "copy").string(), image};
         },
         passthrough::exit_status::NO_DRIVE, "no drive was chosen; nothing saved"},
        {"without a dry run",
         [](const RunDir &dir, const std::string &image) {
             return std::vector<std::string>{"--save", (dir / "copy").string(), image};
         },
         passthrough::exit_status::USAGE, "option '--save'"},
        {"without its file",
         [](const RunDir &, const std::string &) {
             return std::vector<std::string>{"--dry-run", "--save"};
         },
         passthrough::exit_status::USAGE, "option '--save'"},
    };
    for (const SaveCase &c : cases) {
        SCOPED_TRACE(c.name);
        RunDir dir;
        const Bytes sealed = this->sealed_image();
        const std::string image = this->firmware(dir, sealed);
        const bool no_drive = std::string(c.name) == "no drive chosen";
        const std::vector<typename TypeParam::Drive> drives =
            no_drive ? std::vector{TypeParam::other_device()} : std::vector{this->cd_drive(dir)};
        const Outcome outcome = this->run(dir, drives, c.args(dir, image));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.err.find(c.said) != std::string::npos || outcome.has(c.said))
            << outcome.err << outcome.screen;
        EXPECT_TRUE(read_bytes(image) == sealed);
        EXPECT_FALSE(fs::exists(dir / "copy"));
        EXPECT_TRUE(outcome.banks().empty());
    }
}

// The gate sits where the core hands a packet to the carrier: whatever is
// asked in a dry run, only INQUIRY and MODE SENSE without data out reach the
// system.
TYPED_TEST_P(PassThroughCore, DryRunsGateHandsTheCarrierOnlyInquiryAndModeSense) {
    RunDir dir;
    const Outcome outcome = run_in_child(dir, "", [&] {
        TypeParam::install(dir, {TypeParam::cd_drive(dir, 0)});
        Arguments argv(TypeParam::PROGRAM, {"--dry-run"});
        std::vector<char *> args(argv.values(), argv.values() + argv.count());
        passthrough::take_dry_run_options(args, TypeParam::PROGRAM);
        const std::string port = TypeParam::port(0);
        if (!TypeParam::program().take_drive(port.c_str()) || passthrough::open_for_upgrade(0) != 1)
            std::exit(2);
        passthrough::core.current_drive = 0;
        struct Packet {
            uint8_t opcode;
            passthrough::Direction direction;
        };
        for (const Packet &p :
             {Packet{0x55, passthrough::Direction::out}, Packet{0x15, passthrough::Direction::out},
              Packet{0x55, passthrough::Direction::none},
              Packet{0x00, passthrough::Direction::none}, Packet{0x3B, passthrough::Direction::out},
              Packet{0x12, passthrough::Direction::out}, Packet{0x5A, passthrough::Direction::out},
              Packet{0x12, passthrough::Direction::in}, Packet{0x5A, passthrough::Direction::in}}) {
            uint8_t cdb[12] = {p.opcode, 0, 0x46, 0x57, 0x55, 0x50, 0, 0, 24};
            uint8_t data[24] = {};
            passthrough::Command command;
            command.position = 0;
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
              (std::vector<std::string>{TypeParam::io_line("120046575550000018000000", "in", 24,
                                                           passthrough::COMMAND_TIME_OUT_MS),
                                        TypeParam::io_line("5A0046575550000018000000", "in", 24,
                                                           passthrough::COMMAND_TIME_OUT_MS)}));
    const std::string refused =
        " not sent: a dry run sends the drive only INQUIRY and MODE SENSE\n";
    EXPECT_EQ(outcome.err, "55" + refused + "15" + refused + "55" + refused + "00" + refused +
                               "3B" + refused + "12" + refused + "5A" + refused +
                               "12 carried\n5A carried\n");
}

REGISTER_TYPED_TEST_SUITE_P(
    PassThroughCore, DiscoveryFlashesTheDriveByteForByte, PortModeFlashesTheNamedDrive,
    EveryCommandHasTwelveBytesAndItsTimeOut, InquiryLengthFromItsOwnLengthByte,
    FailuresEndAsOnThePortsWithTheirSense, RefusedBankAfterTheFirstGivesAHint,
    ChecksumGateKeepsTheLastBank, SenseOfEitherLayoutIsShownAsTheDriveGaveIt,
    DriveGoneSaysWhatItMeansForTheDrive, WrongRevisionSendsNoBank,
    PortModeInquiryFailureShowsItsSense, InterruptionDuringABankStopsBeforeTheNext,
    InterruptionDuringTheLastBankWaitsForTheFlash, BusyIndicatorTurnsWhileACommandIsInFlight,
    HelpAndUsageErrorsAsUsersKnowThem, TheProgramsOwnLinesBreakBetweenWords,
    OnlyYesToTheQuestionSendsTheBanks, EachEndHasItsExitStatus, AFileUnderALongPathIsRead,
    ADriveBeyondTheListIsNamed, NoCdDriveIsNoDrive,
    DryRunEndsAsTheRealRunAndSendsOnlyWhatComesBeforeTheDownload,
    DryRunsSavedCopyIsTheDrivesRepliesAndReplaysOnTheEmulatedPc,
    DryRunsSaveThatCannotBeDoneIsSaidAndLosesNothing,
    DryRunsGateHandsTheCarrierOnlyInquiryAndModeSense);

} // namespace support
