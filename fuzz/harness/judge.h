// What a whole run must show at its end, judged on what it left: the
// vectors and masks as found and the image file closed (promise 3), no more
// and no fewer successes than the drives saw commits (4 to 6), every upgrade
// of a sound run (7) and the exit status its end asks (9). See promises.h.
#pragma once

#include "emupc/machine.h"
#include "fuzz/harness/run.h"
#include "fuzz/harness/script.h"

#include <array>
#include <cstdint>

namespace fuzz {

// What the utility must leave as it found it.
struct InterruptState {
    std::array<emupc::Handler, emupc::kVectorCount> vectors{};
    uint8_t master_mask = 0;
    uint8_t slave_mask = 0;

    static InterruptState of(emupc::Machine &machine);
};

// A broken promise aborts. `drives` is the script of the run, read out.
void judge_run(const RunSetup &setup, const Script &drives, const RunResult &result,
               const InterruptState &found, const InterruptState &left);

} // namespace fuzz
