// The dry run of cdrwflash-sg: the whole upgrade against a copy of the chosen
// drive. The drive itself gets only the INQUIRY and MODE SENSE the upgrade
// sends before its download; the banks go to the copy.
#pragma once

#include "ports/linux/sg_backend.h"

#include <memory>
#include <vector>

namespace sg {

// Takes --dry-run and --save FILE out of the arguments (argv[0] stays).
// False when they do not fit: --save without its FILE, or without --dry-run.
bool take_dry_run_options(std::vector<char *> &args);

// Whether the options asked for a dry run.
bool dry_run_requested();

// A link that carries INQUIRY and MODE SENSE (10) to `drives` and refuses
// every other packet, or one with data out, with EPERM before it gets there.
std::unique_ptr<PassThrough> inquiry_only(std::unique_ptr<PassThrough> drives);

// Puts the copy between the upgrade and the installed link, which is then
// reached only through inquiry_only.
void start_dry_run();

// At the end of a dry run, on standard error once the screen is done: the
// line that nothing else was sent to the drive, and the copy written to the
// --save file. False when that file could not be written (said there too).
// Nothing outside a dry run.
bool finish_dry_run();

} // namespace sg
