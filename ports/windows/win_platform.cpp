// The platform operations of cdrwflash-win that the console, the files and
// the pass-through core do not give: the command line, the console events
// held back, the end of the program, and the back end's installation.
#include "control/sequence.h"
#include "control/startup.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/dry_run.h"
#include "ports/posix/process.h"
#include "ports/windows/console_window.h"
#include "ports/windows/win_state.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace win {

namespace {

// The console events by their numbers; pending_interruption holds one more
// than the event, so that Ctrl-C is not 0.
constexpr unsigned EVENT_CTRL_C = 0;
constexpr unsigned EVENT_CTRL_BREAK = 1;
constexpr unsigned EVENT_CLOSE = 2;
constexpr unsigned EVENT_LOGOFF = 5;
constexpr unsigned EVENT_SHUTDOWN = 6;

// What Windows gives a program that Ctrl-C ended.
constexpr int INTERRUPTED_STATUS = static_cast<int>(0xC000013AU);

// "D:" (or "d:"), the drive letter of port mode.
bool is_drive_letter(const char *argument) {
    return std::isalpha(static_cast<unsigned char>(argument[0])) != 0 && argument[1] == ':' &&
           argument[2] == '\0';
}

constexpr passthrough::Usage USAGE = {
    "[--dry-run [--save file]] ",
    "drive",
    {"the drive's letter, as D:; without it every CD", "drive found is listed to choose from."},
    "firmware binary file; without it the image inside.",
    {"--dry-run => the whole upgrade on a copy of the drive: it gets only",
     "            INQUIRY and MODE SENSE. --save file keeps the copy as a",
     "            machine file for cdrwflash."},
    "Run it as administrator."};

[[noreturn]] void show_version() {
    platform::printf("cdrwflash-win: CDRW Firmware Upgrade program (V5.0), image \"%s\"\n",
                     CDRW_FIRMWARE_ID_TEXT);
    platform::exit(0);
}

} // namespace

State &state() {
    static State the_state;
    return the_state;
}

void install(std::unique_ptr<System> system) {
    passthrough::reset();
    State &st = state();
    st.system = std::move(system);
}

bool console_event(unsigned event) {
    if (passthrough::pending_interruption == 0)
        passthrough::pending_interruption = static_cast<std::sig_atomic_t>(event + 1);
    return true;
}

int run(int argc, char *argv[]) {
    const char *name = "cdrwflash-win";
    std::vector<char *> given(argv, argv + argc);
    if (!passthrough::take_dry_run_options(given, name))
        passthrough::show_usage(name, USAGE);
    argc = static_cast<int>(given.size());
    argv = given.data();
    const bool letter = argc >= 2 && is_drive_letter(argv[1]);
    if (argc > 3 || (argc >= 2 && passthrough::is_help(argv[1])) || (argc == 3 && !letter))
        passthrough::show_usage(name, USAGE);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        show_version();

    std::error_code error;
    const std::string directory = std::filesystem::current_path(error).string();
    std::string program =
        host::dos_program_path(argc > 0 ? argv[0] : name, error ? std::string() : directory);
    std::string position = "0";
    std::vector<char *> args = {program.data()};
    if (letter) {
        const char named = static_cast<char>(std::toupper(static_cast<unsigned char>(argv[1][0])));
        // Before anything else, so that no other check hides the mistake.
        if (!is_cd_drive(named)) {
            platform::printf("%s is not a CD drive.\n", drive_name(named).c_str());
            platform::exit(0);
        }
        name_drive(named);
        args.push_back(position.data());
        // Without a file, the image inside: the program names itself.
        args.push_back(argc == 3 ? argv[2] : program.data());
    } else if (argc == 2) {
        args.push_back(argv[1]);
    }
    const int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return cdrw::main(count, args.data());
}

} // namespace win

namespace passthrough {

std::string interruption_name(int interruption) {
    switch (static_cast<unsigned>(interruption) - 1) {
    case win::EVENT_CTRL_C:
        return "Ctrl-C";
    case win::EVENT_CTRL_BREAK:
        return "Ctrl-Break";
    case win::EVENT_CLOSE:
        return "closing the window";
    case win::EVENT_LOGOFF:
        return "logging off";
    case win::EVENT_SHUTDOWN:
        return "shutting down";
    default:
        return "console event " + std::to_string(interruption - 1);
    }
}

} // namespace passthrough

namespace platform {

// An interruption that came during the run ends the program as Ctrl-C
// would have, once everything is put back.
void exit(int status) {
    status =
        passthrough::finish_run(status, [] { return passthrough::finish_dry_run(cdrw::initfile); });
    if (passthrough::pending_interruption != 0)
        status = win::INTERRUPTED_STATUS;
    const unsigned event = static_cast<unsigned>(passthrough::pending_interruption) - 1;
    win::hold_window_until_key(passthrough::pending_interruption != 0 && event >= win::EVENT_CLOSE);
    std::exit(status);
}

} // namespace platform
