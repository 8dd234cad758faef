// What a pass-through program tells about a run and the drives, once for
// every carrier: the command log (--log FILE, -v) read back against the
// fake's own record of what reached the drive, and --list. Instantiated over
// the same carrier descriptions as the core's suite
// (passthrough_core_suite.h), which add:
//
//   listed_names(k)   drive k's device nodes or letter, as --list names them
//   where(k)          where the fake says drive k hangs
//   refused_words     the fake's result of a command refused with sense, in
//                     the system's own terms
#pragma once

#include "tests/support/passthrough_core_suite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace support {

namespace diagnostics_suite {

// One command line of the log, its fields in order.
struct Logged {
    std::string time, drive, reached, packet, direction;
    unsigned length = 0;
    std::string system, moved, sense, duration;
};

inline std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t at; (at = line.find(" | ", from)) != std::string::npos; from = at + 3)
        fields.push_back(line.substr(from, at - from));
    fields.push_back(line.substr(from));
    return fields;
}

// The command lines of a log, with the line itself when it is not whole.
inline std::vector<Logged> commands_of(const std::string &text, std::vector<std::string> &bad) {
    std::vector<Logged> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = fields_of(line);
        if (f.size() != 9) {
            bad.push_back(line);
            continue;
        }
        Logged logged{f[0], f[1], f[2], f[3], "", 0, f[5], f[6], f[7], f[8]};
        std::istringstream direction(f[4]);
        direction >> logged.direction >> logged.length;
        found.push_back(logged);
    }
    return found;
}

inline std::vector<std::string> head_of(const std::string &text) {
    std::vector<std::string> head;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("# ", 0) == 0)
            head.push_back(line);
    return head;
}

// What reached the drive by the log, as the fake's "io" lines say it.
inline std::vector<std::string> reaching_the_drive(const std::vector<Logged> &logged) {
    std::vector<std::string> found;
    for (const Logged &l : logged)
        if (l.reached == "drive")
            found.push_back(l.drive + " " + l.packet + " " + l.direction + " " +
                            std::to_string(l.length));
    return found;
}

inline std::vector<std::string> reaching_the_fake(const Outcome &outcome) {
    std::vector<std::string> found;
    for (const std::string &line : outcome.lines_starting("io ")) {
        const core_suite::Io io = core_suite::io_of(line);
        found.push_back(io.node + " " + io.cdb + " " + io.direction + " " +
                        std::to_string(io.length));
    }
    return found;
}

// The packet of bank 3 up to its bank byte.
constexpr const char *BANK_03 = "55004657555003";

} // namespace diagnostics_suite

template <typename Carrier> class PassThroughDiagnostics : public PassThroughCore<Carrier> {};

TYPED_TEST_SUITE_P(PassThroughDiagnostics);

using namespace diagnostics_suite;

// The log holds every command the drive got, in order, with what the
// system said of it; in a dry run the banks are marked as the copy's.
TYPED_TEST_P(PassThroughDiagnostics, CommandLogHoldsEveryCommandTheDriveGotInOrder) {
    using Drive = typename TypeParam::Drive;
    const std::string identity =
        "# drive " + TypeParam::name(0) + ", vendor ATAPI, product CD-R/RW, revision AB2C";
    struct Case {
        const char *name;
        std::function<void(Drive &)> fault;
        std::vector<std::string> options; // before the drive and file; "LOG" is the log's path
        bool port_mode;
        std::function<void(const Outcome &, const std::vector<Logged> &, const std::string &)>
            check;
        bool interrupted = false; // the log ends with the interruption, not a status
    };
    const std::vector<Case> cases = {
        {"an upgrade",
         [](Drive &) {},
         {"--log", "LOG"},
         false,
         [&](const Outcome &outcome, const std::vector<Logged> &logged, const std::string &) {
             EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
             ASSERT_EQ(logged.size(), 9u);
             for (const Logged &l : logged) {
                 EXPECT_EQ(l.time, "+0.000");
                 EXPECT_EQ(l.sense, "sense none");
                 EXPECT_EQ(l.duration, "0 ms");
             }
             EXPECT_EQ(logged[0].moved, "moved 38");
             // A run that succeeds names no log on the screen.
             EXPECT_FALSE(outcome.has("are in the log")) << outcome.screen;
         }},
        {"a refused bank",
         [](Drive &d) { d.drive.refuse_bank = 3; },
         {"--log", "LOG"},
         true,
         [&](const Outcome &outcome, const std::vector<Logged> &logged, const std::string &path) {
             ASSERT_FALSE(logged.empty());
             const Logged &refused = logged.back();
             EXPECT_EQ(refused.packet.rfind(BANK_03, 0), 0u) << refused.packet;
             EXPECT_EQ(refused.system, TypeParam::refused_words);
             EXPECT_EQ(refused.sense, "sense 700002000000000A00000000260000000000 (18 bytes): "
                                      "fixed, current, 2/26/00, information 00000000 (not "
                                      "valid), command-specific 00000000, FRU 00, key-specific "
                                      "000000 (not valid)");
             // The screen's lines as without the log; its name after them.
             const std::vector<std::string> rows = outcome.rows();
             const auto sense = std::find(rows.begin(), rows.end(), "Bank 03: sense 2/26/00");
             ASSERT_TRUE(sense != rows.end() && sense + 1 != rows.end()) << outcome.screen;
             EXPECT_EQ(sense[1], "The commands sent are in the log " + path) << outcome.screen;
             EXPECT_EQ(rows[rows.size() - 2], "New firmware upgrade fail.") << outcome.screen;
         }},
        {"a dry run",
         [](Drive &) {},
         {"--dry-run", "--log", "LOG"},
         false,
         [&](const Outcome &outcome, const std::vector<Logged> &logged, const std::string &) {
             EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
             std::vector<std::string> banks;
             for (const Logged &l : logged) {
                 const bool bank = l.packet.rfind("55", 0) == 0;
                 EXPECT_EQ(l.reached, bank ? "copy" : "drive") << l.packet;
                 if (bank) {
                     EXPECT_EQ(l.system, "the drive's copy answered");
                     banks.push_back(l.packet.substr(12, 2));
                 }
             }
             EXPECT_EQ(banks, core_suite::ALL_BANKS);
         }},
        // -v: the same lines on standard error; a bank that took its
        // time-out shows it, on the drive's own clock.
        {"-v, a bank that lasted its time-out",
         [](Drive &d) { d.silent_at = 3; },
         {"-v"},
         true,
         [&](const Outcome &outcome, const std::vector<Logged> &logged, const std::string &) {
             ASSERT_FALSE(logged.empty());
             EXPECT_EQ(logged.back().packet.rfind(BANK_03, 0), 0u) << logged.back().packet;
             EXPECT_EQ(logged.back().time, "+0.000");
             EXPECT_EQ(logged.back().duration, "30000 ms");
             EXPECT_TRUE(outcome.has("Bank 03: no answer within 30 s")) << outcome.screen;
             EXPECT_FALSE(outcome.has("are in the log")) << outcome.screen;
         }},
        {"an interruption during bank 2",
         [](Drive &d) { d.interrupt_at = 2; },
         {"--log", "LOG"},
         true,
         [&](const Outcome &outcome, const std::vector<Logged> &logged, const std::string &) {
             TypeParam::expect_interrupted(outcome);
             ASSERT_FALSE(logged.empty());
             EXPECT_EQ(logged.back().packet.substr(0, 14), "55004657555002");
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunDir dir;
        Drive drive = this->cd_drive(dir);
        c.fault(drive);
        const std::string path = (dir / "commands.log").string();
        std::vector<std::string> args;
        for (const std::string &option : c.options)
            args.push_back(option == "LOG" ? path : option);
        if (c.port_mode)
            args.push_back(TypeParam::port(0));
        args.push_back(this->firmware(dir, this->sealed_image(c.port_mode ? "     " : "AB2C ")));
        const Outcome outcome = this->run(dir, {drive}, args);
        const bool to_file = !c.options.empty() && c.options.back() == "LOG";
        const std::string text = to_file ? read_text(path) : outcome.err;
        std::vector<std::string> bad;
        const std::vector<Logged> logged = commands_of(text, bad);
        EXPECT_EQ(bad, std::vector<std::string>{}) << text;
        EXPECT_EQ(reaching_the_drive(logged), reaching_the_fake(outcome)) << text;
        const std::vector<std::string> head = head_of(text);
        ASSERT_GE(head.size(), 5u) << text;
        EXPECT_EQ(head[0], std::string("# ") + TypeParam::PROGRAM + " command log");
        EXPECT_EQ(head[1].rfind(std::string("# version: ") + TypeParam::PROGRAM + " ", 0), 0u);
        EXPECT_EQ(head[2].rfind("# system: ", 0), 0u);
        EXPECT_EQ(head[4], identity) << text;
        // Its last line: how the run ended.
        EXPECT_EQ(head.back(), c.interrupted
                                   ? std::string("# end: stopped by ") + TypeParam::INTERRUPTION
                                   : "# end: status " + std::to_string(outcome.status))
            << text;
        c.check(outcome, logged, path);
    }
}

// --list: every CD drive the system shows, where it hangs, what it says it
// is and whether the upgrade would offer it; the drives get INQUIRY alone
// and the operator is asked nothing.
TYPED_TEST_P(PassThroughDiagnostics, ListNamesEachCdDriveWithItsPlaceAndTheUpgradesVerdict) {
    using Drive = typename TypeParam::Drive;
    struct Case {
        const char *name;
        std::function<std::vector<Drive>(const RunDir &)> drives;
        std::vector<std::string> lines; // in this order; LISTED(k) and WHERE(k) filled in
        std::vector<std::string> absent;
    };
    const auto listed = [](unsigned k) { return "LISTED" + std::to_string(k); };
    const auto where = [](unsigned k) { return "  at WHERE" + std::to_string(k); };
    const std::vector<Case> cases = {
        {"a fitting drive, one refusing INQUIRY, one of another revision, a DVD drive",
         [](const RunDir &dir) {
             Drive refusing = TypeParam::cd_drive(dir, 1);
             refusing.refuse = 0x12;
             Drive other = TypeParam::cd_drive(dir, 2);
             other.drive.revision = "AB1C";
             Drive dvd = TypeParam::cd_drive(dir, 3);
             dvd.drive.product = "DVD-RW          ";
             return std::vector<Drive>{TypeParam::other_device(), TypeParam::cd_drive(dir, 0),
                                       refusing, other, dvd};
         },
         {listed(0), where(0), "  vendor ATAPI, product CD-R/RW, revision AB2C",
          "  offered by the upgrade", listed(1), where(1), "  not offered: INQUIRY: sense 5/20/00",
          listed(2), where(2), "  vendor ATAPI, product CD-R/RW, revision AB1C",
          "  offered by the upgrade", listed(3), where(3),
          "  vendor ATAPI, product DVD-RW, revision AB2C",
          "  not offered: the upgrade lists only \"ATAPI   CD-R/RW\" drives",
          "4 CD/DVD drives, 2 offered by the upgrade."},
         {"Which drive"}},
        // The first one answers only once the busy indicator has turned,
        // which leaves nothing behind the drive's names.
        {"five drives, one more than the list holds",
         [](const RunDir &dir) {
             std::vector<Drive> drives;
             for (unsigned k = 0; k < 5; ++k)
                 drives.push_back(TypeParam::cd_drive(dir, k));
             drives[0].wait_for_indicator = true;
             return drives;
         },
         {listed(0), where(0), listed(3), where(3), "  offered by the upgrade", listed(4), where(4),
          "  vendor ATAPI, product CD-R/RW, revision AB2C",
          "  not offered: the list holds 4 drives; name it on the command line",
          "5 CD/DVD drives, 4 offered by the upgrade."},
         {}},
        {"no CD drive",
         [](const RunDir &) { return std::vector<Drive>{TypeParam::other_device()}; },
         {"No CD/DVD drive."},
         {"offer"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunDir dir;
        const std::vector<Drive> drives = c.drives(dir);
        const std::string path = (dir / "commands.log").string();
        const Outcome outcome = this->run(dir, drives, {"--list", "--log", path});
        EXPECT_EQ(outcome.status, 0);
        size_t from = 0;
        for (std::string line : c.lines) {
            for (unsigned k = 0; k < 5; ++k) {
                if (line == listed(k))
                    line = TypeParam::listed_names(k);
                if (line == where(k))
                    line = "  at " + TypeParam::where(k);
            }
            const size_t at = outcome.out.find(line + "\n", from);
            EXPECT_NE(at, std::string::npos) << "no '" << line << "' after\n"
                                             << outcome.out.substr(0, from) << "in\n"
                                             << outcome.out;
            if (at != std::string::npos)
                from = at + line.size();
        }
        for (const std::string &line : c.absent)
            EXPECT_EQ(outcome.out.find(line), std::string::npos) << outcome.out;
        // INQUIRY alone, and nothing of the system's own: no block device
        // opened, no lock taken.
        const std::vector<std::string> sent = outcome.lines_starting("io ");
        for (const std::string &line : sent)
            EXPECT_EQ(core_suite::io_of(line).cdb.substr(0, 2), "12") << line;
        EXPECT_TRUE(outcome.lines_starting("other ").empty());
        EXPECT_FALSE(TypeParam::opened_for_upgrade(outcome));
        TypeParam::expect_released(outcome, c.name);
        std::vector<std::string> bad;
        const std::vector<Logged> logged = commands_of(read_text(path), bad);
        EXPECT_EQ(reaching_the_drive(logged), reaching_the_fake(outcome));
    }
}

// What the new options do not take: a usage error (status 2, on standard
// error), or the run refused before anything reaches a drive, the file in
// the way as it was.
TYPED_TEST_P(PassThroughDiagnostics, LogAndListOptionsThatDoNotFit) {
    struct Case {
        const char *name;
        std::function<std::vector<std::string>(const RunDir &, const std::string &)> args;
        int status;       // passthrough::exit_status: 5 for a file not written
        const char *said; // on standard error
    };
    const std::vector<Case> cases = {
        {"--log without its file",
         [](const RunDir &, const std::string &) { return std::vector<std::string>{"--log"}; },
         passthrough::exit_status::USAGE, "option '--log' requires a value"},
        {"--list with a file",
         [](const RunDir &, const std::string &image) {
             return std::vector<std::string>{"--list", image};
         },
         passthrough::exit_status::USAGE, "option '--list' takes no drive, no file"},
        {"--list in a dry run",
         [](const RunDir &, const std::string &) {
             return std::vector<std::string>{"--list", "--dry-run"};
         },
         passthrough::exit_status::USAGE, "option '--list' takes no drive, no file"},
        {"the log over the firmware file",
         [](const RunDir &, const std::string &image) {
             return std::vector<std::string>{"--log", image, image};
         },
         passthrough::exit_status::FILE_FAILED, "of the command line; nothing was done"},
        {"the log on a directory",
         [](const RunDir &dir, const std::string &image) {
             return std::vector<std::string>{"--log", (dir / "").string(), image};
         },
         passthrough::exit_status::FILE_FAILED, "it is not a regular file; nothing was done"},
        {"the log in a folder that is not there",
         [](const RunDir &dir, const std::string &image) {
             return std::vector<std::string>{"--log", (dir / "none" / "log").string(), image};
         },
         passthrough::exit_status::FILE_FAILED, "No such file or directory; nothing was done"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunDir dir;
        const Bytes sealed = this->sealed_image();
        const std::string image = this->firmware(dir, sealed);
        const Outcome outcome = this->run(dir, {this->cd_drive(dir)}, c.args(dir, image));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.err.find(c.said) != std::string::npos || outcome.has(c.said))
            << outcome.err << outcome.screen;
        EXPECT_TRUE(read_bytes(image) == sealed);
        EXPECT_TRUE(outcome.lines_starting("io ").empty());
    }
}

REGISTER_TYPED_TEST_SUITE_P(PassThroughDiagnostics, CommandLogHoldsEveryCommandTheDriveGotInOrder,
                            ListNamesEachCdDriveWithItsPlaceAndTheUpgradesVerdict,
                            LogAndListOptionsThatDoNotFit);

} // namespace support
