// The host process at its edges: standard descriptors left closed by the
// caller, files that are not plain files, output files that cannot be
// written.
#include "machines.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace e2e {
namespace {

using e2e::operator<<;

int occurrences(const std::string &text, const std::string &needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The utility started by a shell with one redirection of its own, after
// the shell command `before`.
Invocation through_shell(const std::string &before, const std::string &redirection,
                         std::vector<std::string> args, std::optional<std::string> machine,
                         std::string input = "") {
    std::string command = before + "exec \"$0\"";
    for (std::size_t i = 1; i <= args.size(); ++i)
        command += " \"$" + std::to_string(i) + "\"";
    Invocation invocation = invoke({"-c", command + " " + redirection, cdrwflash_path().string()},
                                   std::move(machine), std::move(input));
    invocation.args.insert(invocation.args.end(), args.begin(), args.end());
    invocation.program = "/bin/sh";
    return invocation;
}

// With the input closed the image file would become the input, and its
// bytes the operator's answers: a closed input is the end of the input.
// Without a trace file, which would otherwise take the descriptor first.
TEST(ClosedDescriptors, ClosedInputQuitsWithoutAnUpgrade) {
    TempDir dir;
    firmware_file(dir, "FW.BIN", IMAGE_SIZE, "     ");
    const Outcome outcome = run(dir, through_shell("unset CDRWFLASH_TRACE; ", "<&-", {"FW.BIN"},
                                                   pic_line() + cdrw(dir, 0) + cdrw(dir, 1)));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(occurrences(unwrapped(outcome.out), QUESTION), 1) << outcome.out;
    EXPECT_EQ(occurrences(outcome.out, SUCCESS), 0) << outcome.out;
    EXPECT_FALSE(std::filesystem::exists(flash_of(dir, 0)));
    EXPECT_FALSE(std::filesystem::exists(flash_of(dir, 1)));
}

// With the output closed the trace file would become the output and hold
// the transcript.
TEST(ClosedDescriptors, ClosedOutputLeavesTheTraceItsOwn) {
    TempDir dir;
    const Outcome outcome = run(dir, through_shell("", ">&-", {}, std::nullopt));
    EXPECT_EQ(outcome.status, 0);
    const Bytes trace = read_file(dir / "trace.txt");
    const std::string text(trace.begin(), trace.end());
    EXPECT_EQ(text.find(BANNER), std::string::npos);
    EXPECT_FALSE(outcome.trace.events().empty());
    EXPECT_NE(outcome.screen.find_row(SUCCESS), 0);
}

// A named file of 2 GiB or more is as long as it is: its first 262144
// bytes are the image, read and sent as from a short file.
TEST(LargeFiles, FileOfThreeGibibytesIsUpgradedFromItsStart) {
    TempDir dir;
    const std::filesystem::path file = firmware_file(dir, "FW.BIN", IMAGE_SIZE, "     ");
    const Bytes image = read_file(file);
    std::filesystem::resize_file(file, 3ull << 30); // sparse: no disk space taken
    const Outcome outcome = run(dir, invoke({"FW.BIN"}, pic_line() + cdrw(dir, 1)));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.screen.find_row(SUCCESS), 0) << outcome.out;
    EXPECT_EQ(read_file(flash_of(dir, 1)), image);
}

// A length that does not fit 32 bits is not wrapped into a small one: the
// file is refused before the hardware is touched.
TEST(LargeFiles, FileOfFourGibibytesIsRefusedAsTooLarge) {
    TempDir dir;
    const std::filesystem::path file = firmware_file(dir, "FW.BIN", IMAGE_SIZE, "     ");
    std::filesystem::resize_file(file, 4ull << 30);
    const Outcome outcome = run(dir, invoke({"FW.BIN"}, pic_line() + cdrw(dir, 1)));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, std::string(BANNER) + "\nOpen file: FW.BIN error\n");
    EXPECT_NE(outcome.err.find("FW.BIN: too large, 4294967296 bytes"), std::string::npos)
        << outcome.err;
    EXPECT_TRUE(outcome.trace.events().empty());
    EXPECT_FALSE(std::filesystem::exists(flash_of(dir, 1)));
}

struct OddFileCase {
    const char *name;
    void (*make)(const std::filesystem::path &path);
    const char *reason; // on standard error
};

// A FIFO would block the open with no word; neither it nor a directory is
// a file DOS would read: each is refused as a file that cannot be opened,
// with the reason on standard error.
class OddImageFile : public testing::TestWithParam<OddFileCase> {};

TEST_P(OddImageFile, IsRefusedWithItsReason) {
    const OddFileCase &c = GetParam();
    TempDir dir;
    c.make(dir / "FW.BIN");
    const Outcome outcome = run(dir, invoke({"FW.BIN"}, pic_line() + cdrw(dir, 1)));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, std::string(BANNER) + "\nOpen file: FW.BIN error\n");
    EXPECT_NE(outcome.err.find(std::string("FW.BIN: ") + c.reason), std::string::npos)
        << outcome.err;
    EXPECT_TRUE(outcome.trace.events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddImageFile,
    testing::Values(
        OddFileCase{"Fifo", [](const std::filesystem::path &p) { mkfifo(p.c_str(), 0600); },
                    "a FIFO, not a regular file or a device"},
        OddFileCase{"Directory",
                    [](const std::filesystem::path &p) { std::filesystem::create_directory(p); },
                    "a directory, not a regular file or a device"}),
    [](const auto &info) { return std::string(info.param.name); });

struct LostOutputCase {
    const char *name;
    const char *before; // shell command ahead of the run
    const char *flash;  // the drive's flash file; empty: in the fixture
    const char *message;
};

// A trace, screen or flash file that cannot be written is said on standard
// error, and the run, which itself went well, ends with status 3.
class LostOutput : public testing::TestWithParam<LostOutputCase> {};

TEST_P(LostOutput, IsSaidAndEndsWithStatusThree) {
    const LostOutputCase &c = GetParam();
    TempDir dir;
    const std::string drive =
        *c.flash ? std::string("1 cdrw flash=") + c.flash + "\n" : cdrw(dir, 1);
    const Outcome outcome = run(dir, through_shell(c.before, "", {}, pic_line() + drive));
    EXPECT_EQ(outcome.status, 3);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_NE(unwrapped(outcome.out).find(SUCCESS), std::string::npos) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LostOutput,
    testing::Values(LostOutputCase{"Trace", "export CDRWFLASH_TRACE=/dev/full; ", "",
                                   "cannot write the trace file /dev/full"},
                    LostOutputCase{"Screen", "export CDRWFLASH_SCREEN=/dev/full; ", "",
                                   "cannot write the screen file /dev/full"},
                    LostOutputCase{"Flash", "", "/nonexistent/flash.bin",
                                   "flash of position 1: cannot write /nonexistent/flash.bin.new"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
