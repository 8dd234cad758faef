// The end of the run on a console window that cdrwflash-win owns: the rule,
// and on Windows the look at the console and the wait for a key.
#include "ports/windows/console_window.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#endif

namespace win {

bool keeps_window_open(const ConsoleSeen &seen) {
    return seen.processes == 1 && seen.input == Stream::console && seen.output == Stream::console &&
           !seen.closing;
}

#if defined(_WIN32)

namespace {

// NUL is a character device too: only a handle the console itself answers
// for counts as the console.
Stream stream_of(HANDLE handle) {
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        GetFileType(handle) != FILE_TYPE_CHAR || GetConsoleMode(handle, &mode) == 0)
        return Stream::other;
    return Stream::console;
}

// Any key pressed down; what was typed before the prompt does not count.
void wait_for_key(HANDLE input) {
    FlushConsoleInputBuffer(input);
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (ReadConsoleInputW(input, &record, 1, &count) == 0 || count == 0)
            return;
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            return;
    }
}

} // namespace

void hold_window_until_key(bool closing) {
    ConsoleSeen seen;
    // Room for two: the count is all that matters, and a second process
    // already means a prompt that keeps the window.
    DWORD processes[2];
    seen.processes = GetConsoleProcessList(processes, 2);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    seen.input = stream_of(input);
    seen.output = stream_of(GetStdHandle(STD_OUTPUT_HANDLE));
    seen.closing = closing;
    if (!keeps_window_open(seen))
        return;
    std::printf("\n%s", CLOSE_PROMPT);
    std::fflush(stdout);
    wait_for_key(input);
    std::printf("\n");
    std::fflush(stdout);
}

#else

// The host tests of the carrier have no console window to keep.
void hold_window_until_key(bool) {}

#endif

} // namespace win
