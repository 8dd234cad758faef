// The terminal console's set-up, for the process entry and for tests that run
// console output in-process and read the result.
#pragma once

#include "ports/common/screen.h"

#include <cstdio>
#include <string>

namespace host {

struct ConsoleSetup {
    // Where the live view or the transcript goes; null: nowhere.
    std::FILE *output = nullptr;
    // Live view with ANSI colours (for a terminal) instead of the plain
    // transcript.
    bool live = false;
    // Written with the final screen by console_finish; empty: none.
    std::string screen_file;
    // What scanf reads.
    std::FILE *input = nullptr;
    // Show what scanf consumed on the screen, as the PC echoes what the
    // operator types; a redirected input is not echoed, as under DOS.
    bool echo_input = false;
    // With echo_input, for an input no one types: only the word is shown,
    // then a line end, as the operator's answer and Enter would show, so
    // that what follows never starts behind it.
    bool echo_word_line = false;
};

// Standard output and input; live when standard output is a terminal; the
// screen file named by CDRWFLASH_SCREEN; echo when standard input is a
// terminal.
ConsoleSetup console_setup_from_environment();

// Starts afresh: blank screen, cursor home, normal attribute, the given
// renderers. console_start() is console_start(console_setup_from_environment()).
void console_start(const ConsoleSetup &setup);

// The final screen as the screen file holds it: the 25 rows as text,
// trailing blanks trimmed, then 25 rows of the cells' attributes as two
// upper-case hex digits per cell, each line ending in "\n". A character
// outside printable ASCII shows as '?' (NUL and 0xFF, blank on the PC, as a
// space).
std::string screen_file_text(const platform::Screen &screen);

// A cell's character as the text renderers show it (see above).
char shown_character(uint16_t cell);

} // namespace host
