// How the drive target reads its input, in one place for the target and the
// regression replay, so that a finding replays exactly as it was found.
//
// The first bytes lay the run out: the positions of the drives (low four
// bits; none: the primary slave), an identity and a manner for each drive,
// the masks the BIOS left, the processor's acknowledge and a spurious
// vector, the image; every later byte is an answer of the drives.
#pragma once

#include "fuzz/harness/input_plan.h"
#include "fuzz/harness/run.h"
#include "fuzz/harness/script.h"

namespace fuzz {

// Fills `setup` from the script's first bytes. When drives, masks and image
// are all sound, sets `setup.expect_upgrades` to the upgrades a run with
// sound answers must complete, and starts the script's count of hostile
// answers afresh.
void read_drive_layout(Script &script, RunSetup &setup);

// The same layout with the emulated CD-RW drive at the positions (its packet
// phase drawn, harness/input_plan.h) in place of hostile drives; every later
// byte is a decision of the drives' fault plans.
void read_plan_layout(Script &script, RunSetup &setup);

// One whole run of an input as its target runs it: the layout `read_layout`
// reads, then the rest of the input as the drives' script.
RunResult run_input(const uint8_t *data, size_t size,
                    void (*read_layout)(Script &script, RunSetup &setup));

} // namespace fuzz
