// The host process at its edges: standard descriptors left closed by the
// caller, files that are not plain files, output files that cannot be
// written.
#include "machines.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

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

} // namespace
} // namespace e2e
