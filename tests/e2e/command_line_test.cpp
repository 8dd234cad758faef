// The command line through the real main: usage text, help words, port
// mode parsing, the open failure and the exit statuses; --version of the
// host programs.
#include "machines.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

using e2e::operator<<;

namespace fs = std::filesystem;

std::vector<std::string> usage_rows(const std::string &program) {
    return {BANNER,
            "Usage:   " + program + " [port_id] [filename]",
            "port_id  => 0, primary master.",
            "            1, primary slave.",
            "            2, secondary master.",
            "            3, secondary slave.",
            "filename => firmware binary file."};
}

bool touched_hardware(const Outcome &outcome) {
    for (const TraceEvent &e : outcome.trace.events()) {
        if (e.op != "int")
            return true;
    }
    return false;
}

// The text of the screen from row 2 on, with rows that fill the whole width
// joined to the next, as a long message wraps.
std::string message_text(const Screen &screen) {
    std::string text;
    for (int r = 2; r <= Screen::ROWS; ++r) {
        text += screen.row(r);
        if (static_cast<int>(screen.row(r).size()) < Screen::COLUMNS)
            break;
    }
    return text;
}

struct EarlyEndCase {
    const char *name;
    std::vector<std::string> args;
    bool usage;       // else the open failure of the word naming the file
    const char *file; // the file named in "Open file: %s error"
};

class EarlyEnd : public testing::TestWithParam<EarlyEndCase> {};

// Ends before the hardware is touched, with exit status 0.
TEST_P(EarlyEnd, EndsBeforeTheHardwareIsTouched) {
    const EarlyEndCase &c = GetParam();
    TempDir dir;
    const Outcome outcome = run(dir, invoke(c.args, pic_line() + cdrw(dir, 1)));
    EXPECT_EQ(outcome.status, 0);
    if (c.usage) {
        EXPECT_EQ(rows_from(outcome.screen, 1), usage_rows("cdrwflash"));
    } else {
        EXPECT_EQ(
            rows_from(outcome.screen, 1),
            (std::vector<std::string>{BANNER, std::string("Open file: ") + c.file + " error"}));
    }
    EXPECT_FALSE(touched_hardware(outcome)) << "first event: " << outcome.trace.events().front().op;
}

INSTANTIATE_TEST_SUITE_P(
    Words, EarlyEnd,
    testing::Values(EarlyEndCase{"Question", {"/?"}, true, ""},
                    EarlyEndCase{"LowerH", {"/h"}, true, ""},
                    // The host's own help word; with more words it is a file name.
                    EarlyEndCase{"DoubleDashHelp", {"--help"}, true, ""},
                    EarlyEndCase{"DoubleDashHelpInPortMode", {"1", "--help"}, false, "--help"},
                    EarlyEndCase{"ThreeWords", {"1", "FW.BIN", "extra"}, true, ""},
                    EarlyEndCase{"FourWords", {"/?", "/?", "/?", "/?"}, true, ""},
                    // A port_id whose low 8 bits name no position.
                    EarlyEndCase{"PortFour", {"4", "FW.BIN"}, true, ""},
                    EarlyEndCase{"PortMinusOne", {"-1", "FW.BIN"}, true, ""},
                    EarlyEndCase{"Port260", {"260", "FW.BIN"}, true, ""},
                    // Not help words: file names that do not exist.
                    EarlyEndCase{"UpperH", {"/H"}, false, "/H"},
                    EarlyEndCase{"DashH", {"-h"}, false, "-h"},
                    EarlyEndCase{"SlashHelp", {"/help"}, false, "/help"},
                    // A single number is a file name, not a port_id.
                    EarlyEndCase{"SingleNumber", {"1"}, false, "1"},
                    EarlyEndCase{"PortModeMissingFile", {"1", "NOFILE.BIN"}, false, "NOFILE.BIN"}),
    [](const auto &info) { return std::string(info.param.name); });

// A path longer than the 49 characters the path buffer holds is refused as
// given, even when the file exists: nothing is cut or written past it.
TEST(OpenFailure, PathLongerThanTheBufferIsReportedWhole) {
    TempDir dir;
    for (std::size_t length : {49u, 50u, 75u}) {
        const std::string name(length, 'F');
        firmware_file(dir, name, IMAGE_SIZE, "     ");
        const Outcome outcome = run(dir, invoke({"1", name}, pic_line() + cdrw(dir, 1)));
        EXPECT_EQ(outcome.status, 0);
        if (length <= 49) {
            EXPECT_NE(outcome.screen.find_row(SUCCESS), 0) << outcome.screen.text();
        } else {
            EXPECT_EQ(message_text(outcome.screen), "Open file: " + name + " error");
            EXPECT_FALSE(touched_hardware(outcome));
        }
    }
}

// The program name is the text behind the last backslash of the path the
// utility was started by, and its own file is opened through that path.
TEST(ProgramName, TakenBehindTheLastBackslash) {
    TempDir dir;
    fs::create_directories(dir / "TOOLS");
    const fs::path copy = dir / "TOOLS" / "UPDATE.EXE";
    fs::copy_file(cdrwflash_path(), copy);
    fs::permissions(copy, fs::perms::owner_all);

    Invocation help = invoke({"/?"}, pic_line() + cdrw(dir, 1));
    help.program = copy;
    const Outcome usage = run(dir, help);
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(rows_from(usage.screen, 1), usage_rows("UPDATE.EXE"));

    Invocation own = invoke({}, pic_line() + cdrw(dir, 1));
    own.program = copy;
    const Outcome upgrade = run(dir, own);
    EXPECT_EQ(upgrade.status, 0);
    EXPECT_NE(upgrade.screen.find_row(SUCCESS), 0) << upgrade.screen.text();
    EXPECT_TRUE(read_file(flash_of(dir, 1)) == build_payload());
}

// The own executable reached through a path longer than the buffer holds.
TEST(ProgramName, OwnPathLongerThanTheBuffer) {
    TempDir dir;
    const fs::path deep = dir / std::string(48, 'D');
    fs::create_directories(deep);
    const fs::path copy = deep / "cdrwflash";
    fs::copy_file(cdrwflash_path(), copy);
    fs::permissions(copy, fs::perms::owner_all);

    Invocation own = invoke({}, pic_line() + cdrw(dir, 1));
    own.program = copy;
    own.cwd = "/";
    const Outcome outcome = run(dir, own);
    EXPECT_EQ(outcome.status, 0);
    const std::string message = message_text(outcome.screen);
    EXPECT_EQ(message.rfind("Open file: ", 0), 0u) << message;
    EXPECT_NE(message.find("\\" + std::string(48, 'D') + "\\cdrwflash error"), std::string::npos)
        << message;
    EXPECT_FALSE(touched_hardware(outcome));
}

// Port mode parsing: atol of the first word, only its low 8 bits counting.
struct PortWordCase {
    const char *name;
    const char *word;
    int position;
};

class PortWord : public testing::TestWithParam<PortWordCase> {};

TEST_P(PortWord, SelectsThePosition) {
    const PortWordCase &c = GetParam();
    TempDir dir;
    const auto file = firmware_file(dir, "FW.BIN", IMAGE_SIZE, "     ", 17);
    std::string machine = pic_line();
    for (int p = 0; p < 4; ++p)
        machine += cdrw(dir, p);
    const Outcome outcome = run(dir, invoke({c.word, "FW.BIN"}, machine));

    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.screen.find_row(SUCCESS), 0) << outcome.screen.text();
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(fs::exists(flash_of(dir, p)), p == c.position) << "position " << p;
        // Only the chosen position is addressed at all.
        EXPECT_EQ(outcome.trace.position_commands(p).empty(), p != c.position) << "position " << p;
    }
    EXPECT_TRUE(read_file(flash_of(dir, c.position)) == read_file(file));
}

INSTANTIATE_TEST_SUITE_P(Words, PortWord,
                         testing::Values(PortWordCase{"One", "1", 1}, PortWordCase{"Three", "3", 3},
                                         PortWordCase{"TextIsZero", "abc", 0},
                                         PortWordCase{"Low8Bits", "257", 1},
                                         PortWordCase{"DigitsThenText", "2xyz", 2},
                                         // "/?" with a second word is port mode.
                                         PortWordCase{"HelpWordThenFile", "/?", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e

namespace e2e {
namespace {

using e2e::operator<<;

// argv[0] exactly as DOS gives it, drive letter and all: the program name
// is UPDATE.EXE, and the own file is opened through the same path (here a
// copy of the executable in the folders "C:" and "TOOLS").
TEST(ProgramName, DosPathWithDriveLetter) {
    TempDir dir;
    std::filesystem::create_directories(dir / "C:" / "TOOLS");
    std::filesystem::copy_file(cdrwflash_path(), dir / "C:" / "TOOLS" / "UPDATE.EXE");
    const std::string argv0 = "C:\\TOOLS\\UPDATE.EXE";

    const Outcome usage = run_in_process(dir, invoke({"/?"}, pic_line() + cdrw(dir, 1)), argv0);
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(usage.screen.row(2), "Usage:   UPDATE.EXE [port_id] [filename]");

    const Outcome upgrade = run_in_process(dir, invoke({}, pic_line() + cdrw(dir, 1)), argv0);
    EXPECT_EQ(upgrade.status, 0);
    EXPECT_NE(upgrade.screen.find_row(SUCCESS), 0) << upgrade.screen.text();
    EXPECT_TRUE(read_file(flash_of(dir, 1)) == build_payload());
    expect_vectors_restored(upgrade);

    // A name without any backslash is shown whole.
    const Outcome bare = run_in_process(dir, invoke({"/h"}, pic_line()), "UPDATE");
    EXPECT_EQ(bare.screen.row(2), "Usage:   UPDATE [port_id] [filename]");
}

// --version is answered before anything starts: no machine, no start note,
// no screen; cdrwflash-sg took it for a firmware file's name.
TEST(Version, EachHostProgramNamesItselfAndTheVersion) {
    for (const auto &[name, program] :
         {std::pair<std::string, fs::path>{"cdrwflash", cdrwflash_path()},
          std::pair<std::string, fs::path>{"cdrwflash-sg", CDRWFLASH_SG_EXE}}) {
        TempDir dir;
        Invocation invocation = invoke({"--version"});
        invocation.program = program;
        const Outcome outcome = run(dir, invocation);
        EXPECT_EQ(outcome.status, 0) << name;
        EXPECT_EQ(outcome.out.rfind(name + " " + CDRW_PROJECT_VERSION, 0), 0u) << outcome.out;
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
        EXPECT_EQ(outcome.err, "") << name;
    }
}

} // namespace
} // namespace e2e
