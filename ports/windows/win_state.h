// cdrwflash-win's back end: the drive letters it found and the one open for
// the upgrade, shared by its files.
#pragma once

#include "ports/passthrough/carrier.h"
#include "ports/windows/win_api.h"
#include "ports/windows/win_system.h"

#include <memory>
#include <string>
#include <vector>

namespace win {

struct Drive {
    char letter = 0;
    Handle handle = nullptr;
    bool locked = false;    // FSCTL_LOCK_VOLUME held, released before the handle closes
    uint32_t alignment = 0; // of the data buffer, asked once per handle; 0: not yet
};

struct State {
    std::unique_ptr<System> system;
    std::vector<char> listed; // the CD-ROM letters, for discovery
    Drive drives[passthrough::MAX_DRIVES];
    // The files whose paths are too long for the utility, by the alias it
    // is given for each (utility_path).
    std::vector<std::string> long_paths;
};

State &state();

// Before the run: what answers the calls to Windows.
void install(std::unique_ptr<System> system);

// What the pass-through core runs as cdrwflash-win (passthrough::run).
extern const passthrough::Program PROGRAM;

// A console control event (CTRL_C_EVENT and the others, by their number):
// held back until stopping is safe. True: taken.
bool console_event(unsigned event);

// Port mode: the drive letter given on the command line.
void name_drive(char letter);
// Whether Windows says the letter is a CD-ROM drive; whether any drive has it.
bool is_cd_drive(char letter);
bool has_drive(char letter);

// The prefix of the aliases utility_path gives: '?' is in no file name.
constexpr char LONG_PATH_ALIAS = '?';
// The path behind a name the utility opens: an alias's file, or the name.
std::string path_behind(const char *name);
// "D:" of a letter.
std::string drive_name(char letter);

// The reason to show for a failed call, with what to do where there is.
std::string reason(uint32_t error);

// What IOCTL_SCSI_PASS_THROUGH_DIRECT returned for one command, as Windows
// gave it: DeviceIoControl's BOOL and GetLastError, the request with
// ScsiStatus, SenseInfoLength and DataTransferLength, and the sense buffer.
struct Result {
    bool done;
    uint32_t error; // GetLastError when `done` is false
    const PassThroughDirect &request;
    const uint8_t *sense;
    uint32_t sense_room;
};

// Windows' result said as the core's answer; its words (result_words) in
// answer.system.
void say_result(const Result &result, passthrough::Answer &answer);

// Windows' result as the command log shows it: DeviceIoControl's BOOL and
// GetLastError, then the request's ScsiStatus, SenseInfoLength and
// DataTransferLength.
std::string result_words(const Result &result);

// The running Windows (and Wine, under it), for the command log.
std::string system_words();

} // namespace win
