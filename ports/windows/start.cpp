// The process entry of cdrwflash-win: the pass-through core's program over
// Windows' SCSI pass-through, with the console events held back and the
// console live on a console window or as a transcript.
#include "ports/hosted/terminal_console_setup.h"
#include "ports/passthrough/core.h"
#include "ports/windows/wide_text.h"
#include "ports/windows/win_api.h"
#include "ports/windows/win_state.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The events after which Windows ends the process once the handler
// returns: held here until the run ends it at a safe point.
bool ends_the_process(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI take_console_event(DWORD event) {
    win::console_event(event);
    if (ends_the_process(event))
        Sleep(INFINITE);
    return TRUE;
}

// Output to a console window is drawn live with colours where the console
// takes terminal sequences; anything else gets the transcript.
bool live_console(HANDLE output) {
    DWORD mode = 0;
    return GetConsoleMode(output, &mode) != 0 &&
           SetConsoleMode(output,
                          mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

int start_on_windows() {
    win::install(win::windows_system());
    SetConsoleCtrlHandler(take_console_event, TRUE);
    host::ConsoleSetup setup;
    setup.output = stdout;
    setup.live = live_console(GetStdHandle(STD_OUTPUT_HANDLE));
    setup.input = stdin;
    // The answer shows on the screen as cdrwflash-sg shows it; from a file or
    // a pipe, as the word and a line end, so that no message starts behind
    // the question.
    setup.echo_input = true;
    setup.echo_word_line = !is_console(GetStdHandle(STD_INPUT_HANDLE));
    host::console_start(setup);
    return 0;
}

} // namespace

// The wide command line (linked with -municode), so that an argument is the
// same text whatever the code page; inside, every path is UTF-8.
int wmain(int argc, wchar_t *argv[]) {
    std::vector<std::string> given;
    for (int i = 0; i < argc; ++i)
        given.push_back(win::utf8_text(argv[i]));
    if (given.empty())
        given.emplace_back("cdrwflash-win.exe");
    std::vector<char *> args;
    for (std::string &argument : given)
        args.push_back(argument.data());
    args.push_back(nullptr);
    return passthrough::run(win::PROGRAM, static_cast<int>(given.size()), args.data(),
                            start_on_windows);
}
