// The dry run of a pass-through program: the whole upgrade against a copy of
// the chosen drive. The drive itself gets only the INQUIRY and MODE SENSE the
// upgrade sends before its download; the banks go to the copy.
#pragma once

#include "ports/passthrough/carrier.h"

#include <cstdint>
#include <vector>

namespace passthrough {

// Takes --dry-run and --save FILE out of the arguments (argv[0] stays);
// `program` names the lines the dry run writes. False when they do not fit:
// --save without its FILE, or without --dry-run.
bool take_dry_run_options(std::vector<char *> &args, const char *program);

// Whether the options asked for a dry run.
bool dry_run_requested();

// The dry run's gate: only INQUIRY and MODE SENSE (10), without data out,
// may reach a real drive.
bool may_reach_drive(const uint8_t *packet, bool data_out);

// The one place a command is handed to the carrier's carry(), behind the
// gate: in a dry run a command the gate stops fails, not sent.
Answer hand_to_carrier(const Command &command);

// What the transport calls: the carrier, or in a dry run the drive's copy
// once the drive has given its INQUIRY and MODE SENSE.
Answer carry_or_copy(const Command &command);

// The position the upgrade opened, whose copy --save writes.
void note_upgrade_drive(unsigned position);

// At the end of a dry run, on standard error once the screen is done: the
// line that nothing else was sent to the drive, and the copy written to the
// --save file. False when that file could not be written (said there too).
// The copy never goes over `firmware`, the image file. Nothing outside a dry
// run.
bool finish_dry_run(const char *firmware);

} // namespace passthrough
