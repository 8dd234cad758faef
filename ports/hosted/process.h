// What the host and Linux programs share about their process: the program
// name the utility is given, and the exit status of a run that lost output.
#pragma once

#include <string>

namespace host {

// The exit status of a run whose utility ended with 0 but a file it was
// asked to keep (trace, screen, flash) could not be written.
constexpr int OUTPUT_LOST_STATUS = 3;

// `status`, unless a clean run lost output: a lost file must not pass for a
// clean run.
constexpr int exit_status(int status, bool output_kept) {
    return status == 0 && !output_kept ? OUTPUT_LOST_STATUS : status;
}

// The name the host's own messages on standard error start with: cdrwflash,
// unless the program that runs names itself first (cdrwflash-sg).
const char *message_name();
void name_messages(const char *name);

// The program name as the utility expects it: the shorter of `executable`
// (absolute) and its path relative to `directory`, with backslashes.
std::string dos_program_path(const std::string &executable, const std::string &directory);

// The running executable's path as Linux's /proc names it; `fallback` when
// the system does not say.
std::string executable_path(const char *fallback);

// dos_program_path of the running executable (`fallback` when the system
// does not say) relative to the current directory.
std::string program_name(const char *fallback);

} // namespace host
