// The process entry of cdrwflash-win: Windows behind the back end, the
// console events held back, the console live on a console window or as a
// transcript, then the upgrade.
#include "ports/posix/terminal_console_setup.h"
#include "ports/windows/wide_text.h"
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

// Its own path, however long: the image inside is read from it.
std::string module_path(const std::string &fallback) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
        if (length == 0)
            return fallback;
        if (length < size) {
            path.resize(length);
            return win::utf8_text(path.c_str());
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

// The wide command line (linked with -municode), so that an argument is the
// same text whatever the code page.
int wmain(int argc, wchar_t *argv[]) {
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
    std::vector<std::string> given;
    for (int i = 0; i < argc; ++i)
        given.push_back(win::utf8_text(argv[i]));
    if (given.empty())
        given.emplace_back("cdrwflash-win.exe");
    given[0] = module_path(given[0]);
    std::vector<char *> args;
    for (std::string &argument : given)
        args.push_back(argument.data());
    args.push_back(nullptr);
    return win::run(static_cast<int>(args.size()) - 1, args.data());
}
