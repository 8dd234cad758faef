// cdrwflash-win as a program of the pass-through core: what its command line
// and end are made of (the usage, a drive letter naming the drive, --version,
// its own path, the end after a console event), its console events, and the
// back end's installation.
#include "platform/platform.h"
#include "ports/passthrough/core.h"
#include "ports/windows/console_window.h"
#include "ports/windows/win_state.h"

#include "control/startup.h"

#include <cctype>
#include <cstdlib>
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

// "D:" (or "d:"), the drive letter of port mode.
bool is_drive_letter(const char *argument) {
    return std::isalpha(static_cast<unsigned char>(argument[0])) != 0 && argument[1] == ':' &&
           argument[2] == '\0';
}

// Port mode: a letter that is no CD drive is said before anything else, so
// that no other check hides the mistake.
bool take_letter(const char *argument) {
    const char named = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[0])));
    if (!has_drive(named)) {
        passthrough::say("No drive has the letter %s.\n", drive_name(named).c_str());
        return false;
    }
    if (!is_cd_drive(named)) {
        passthrough::say("%s is not a CD drive.\n", drive_name(named).c_str());
        return false;
    }
    name_drive(named);
    return true;
}

constexpr passthrough::Usage USAGE = {
    "drive",
    {"the drive's letter, as D:; without it every CD", "drive found is listed to choose from."},
    "firmware binary file; without it the image inside.",
    "Run it as administrator."};

// A path too long for the utility's file name is handed over as an alias
// that the file layer (files_windows.cpp) opens as the path.
std::string utility_path(const std::string &path) {
    if (path.size() < static_cast<size_t>(cdrw::INITFILE_SIZE))
        return path;
    std::vector<std::string> &paths = state().long_paths;
    paths.push_back(path);
    return std::string(1, LONG_PATH_ALIAS) + std::to_string(paths.size() - 1);
}

int show_version() {
    platform::printf("cdrwflash-win: CDRW Firmware Upgrade program (V5.0), image \"%s\"\n",
                     CDRW_FIRMWARE_ID_TEXT);
    return 0;
}

std::string own_path(const char *argument0) {
    const std::string path = state().system->module_path();
    return path.empty() ? std::string(argument0) : path;
}

// An interruption that came during the run ends the program as Ctrl-C
// would have, once everything is put back.
int interrupted_status(int, int) {
    return static_cast<int>(passthrough::exit_status::INTERRUPTED_ON_WINDOWS);
}

// Started from Explorer, the window would close with the result on it.
void hold_window(int interruption) {
    const bool closing =
        interruption != 0 && static_cast<unsigned>(interruption) - 1 >= EVENT_CLOSE;
    hold_window_until_key(closing);
}

passthrough::Program windows_program() {
    passthrough::Program program{};
    program.name = "cdrwflash-win";
    program.detection_line = "Detecting CDRW drives (CD-ROM drive letters)";
    program.usage_name = "cdrwflash-win";
    program.usage = USAGE;
    program.show_version = show_version;
    program.version_on_console = true;
    program.names_drive = is_drive_letter;
    program.drive_alone = true;
    program.take_drive = take_letter;
    program.system_words = system_words;
    program.own_path = own_path;
    program.utility_path = utility_path;
    program.status_after = interrupted_status;
    program.before_exit = hold_window;
    return program;
}

} // namespace

const passthrough::Program PROGRAM = windows_program();

State &state() {
    static State the_state;
    return the_state;
}

void install(std::unique_ptr<System> system) {
    passthrough::reset();
    State &st = state();
    st.system = std::move(system);
}

std::string path_behind(const char *name) {
    const std::vector<std::string> &paths = state().long_paths;
    if (name[0] == LONG_PATH_ALIAS) {
        const unsigned long index = std::strtoul(name + 1, nullptr, 10);
        if (index < paths.size())
            return paths[index];
    }
    return name;
}

bool console_event(unsigned event) {
    passthrough::take_interruption(static_cast<int>(event + 1));
    return true;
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
