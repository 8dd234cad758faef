// The process entry of cdrwflash-win: Windows behind the back end, the
// console events held back, the console live on a console window or as a
// transcript, then the upgrade.
#include "ports/posix/terminal_console_setup.h"
#include "ports/windows/win_api.h"
#include "ports/windows/win_state.h"

#include <cstdio>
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

std::string module_path(const char *fallback) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string(fallback);
}

} // namespace

int main(int argc, char *argv[]) {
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
    std::string self = module_path(argc > 0 ? argv[0] : "cdrwflash-win.exe");
    std::vector<char *> args(argv, argv + argc);
    if (args.empty())
        args.push_back(nullptr);
    args[0] = self.data();
    args.push_back(nullptr);
    return win::run(static_cast<int>(args.size()) - 1, args.data());
}
