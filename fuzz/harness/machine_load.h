// What a user hands the host program as its machine (CDRWFLASH_MACHINE): a
// machine description, or a dry run's saved copy of a drive, which is one.
// Loaded through the loader's one entry, emupc::load_machine_file, from a
// file in memory, and judged (promise 10): it loads, or it is refused with
// one line "FILE:LINE: what" naming the line at fault, the first line that
// cannot stand: the lines ahead of it load, and with it they are refused
// alike. Anything else the loader throws breaks the promise too.
#pragma once

#include "emupc/config.h"

#include <optional>
#include <string>

namespace fuzz {

std::optional<emupc::MachineConfig> load_machine_text(const std::string &text);

// The utility, started with no argument on its own sound executable, run on
// the emulated PC the machine describes, with its drives as they are; the
// promises of the run's end are checked (run.h, machine_drives). A flash
// file the description names is dropped: the input could name any file.
void replay_machine(emupc::MachineConfig config);

} // namespace fuzz
