// The machine description file: `#` comments; one line per IDE position,
// `N KIND [key=value ...]`; a `pic` line with the start-up masks.
#pragma once

#include <stdexcept>
#include <string>

#include "config.h"

namespace emupc {

// "FILE:LINE: what is wrong"
class MachineFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// `name` is what the messages call the text (the file's path).
MachineConfig parse_machine(const std::string &text, const std::string &name);
MachineConfig load_machine_file(const std::string &path);

} // namespace emupc
