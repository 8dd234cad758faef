// Fuzz target: the emulated CD-RW drive, with its real command layer, behind
// the whole run, its faults drawn from the input (harness/input_plan.h):
// stuck BSY or DRQ, wrong reasons, dropped and late interrupts, refused
// commands and banks, a failing flash, replies of other lengths, over-asking
// and spurious interrupts. The input lays the run out as for the drive
// target (harness/drive_input.h), then makes each decision of the plans; the
// promises are checked after every run.
#include "fuzz/harness/drive_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run_input(data, size, fuzz::read_plan_layout);
    return 0;
}
