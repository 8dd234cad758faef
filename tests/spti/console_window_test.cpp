// When cdrwflash-win keeps its console window open at the end of the run:
// only on a console that it alone holds (started from Explorer) with both
// its input and its output on that console, and never while the window is
// being closed.
#include "ports/windows/console_window.h"

#include <gtest/gtest.h>

namespace {

using win::ConsoleSeen;
using win::Stream;

constexpr Stream CONSOLE = Stream::console;
constexpr Stream OTHER = Stream::other;

struct Row {
    const char *how_started;
    ConsoleSeen seen;
    bool waits;
};

const Row ROWS[] = {
    {"from Explorer: a console of its own", {1, CONSOLE, CONSOLE, false}, true},
    {"from a command prompt: cmd.exe shares the console", {2, CONSOLE, CONSOLE, false}, false},
    {"from a prompt run by another program", {3, CONSOLE, CONSOLE, false}, false},
    {"no console, or the count failed", {0, CONSOLE, CONSOLE, false}, false},
    {"own console, input from a file or a pipe", {1, OTHER, CONSOLE, false}, false},
    {"own console, output to a file or a pipe", {1, CONSOLE, OTHER, false}, false},
    {"own console, both redirected", {1, OTHER, OTHER, false}, false},
    {"from a prompt with both redirected", {2, OTHER, OTHER, false}, false},
    {"own console while its window is being closed", {1, CONSOLE, CONSOLE, true}, false},
};

TEST(ConsoleWindow, WaitsOnlyOnAConsoleOfItsOwnThatIsBothInputAndOutput) {
    for (const Row &row : ROWS)
        EXPECT_EQ(win::keeps_window_open(row.seen), row.waits) << row.how_started;
}

} // namespace
