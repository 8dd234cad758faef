// Whether cdrwflash-win keeps its console window open at the end of the run.
// Started from Explorer, the program owns the console Windows made for it,
// and the window would close with the result on it; started from a prompt,
// or with its input or output redirected, the window or the file belongs to
// someone else, and the program never waits.
#pragma once

namespace win {

// What a standard handle turned out to be.
enum class Stream {
    console, // a console's own input or screen buffer
    other,   // a file, a pipe, a device such as NUL, or no handle at all
};

// What the end of the run sees of its console.
struct ConsoleSeen {
    // As GetConsoleProcessList counts them: 1 when this program is the only
    // one on the console; 0 when it has none or the count failed.
    unsigned processes = 0;
    Stream input = Stream::other;
    Stream output = Stream::other;
    // The window is being closed, or the session is ending: no one is there
    // to press a key, and Windows ends the program shortly.
    bool closing = false;
};

// True when the run must say "Press any key to close this window." and wait.
bool keeps_window_open(const ConsoleSeen &seen);

// The text shown before the wait.
constexpr const char *CLOSE_PROMPT = "Press any key to close this window.";

// At the end of the run (Windows only): looks at the real console and, when
// keeps_window_open says so, shows CLOSE_PROMPT and waits for a key.
void hold_window_until_key(bool closing);

} // namespace win
