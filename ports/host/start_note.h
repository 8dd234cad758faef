// The host version's word on where it runs, on standard error, so that a
// success on the utility's screen is not taken for a drive programmed in
// earnest, nor for a flash that outlives the run.
#pragma once

#include <string>

namespace emupc {
struct MachineConfig;
}

namespace host {

// One line: the default machine or the machine file's path, and which
// drives' flash is kept in a file.
std::string start_note(const char *machine_file, const emupc::MachineConfig &config);

// Writes the note once to standard error: at once, or, when the live screen
// is drawn on the same terminal and would clear it away, below the screen
// when the program ends.
void tell_start_note(const std::string &note);

} // namespace host
