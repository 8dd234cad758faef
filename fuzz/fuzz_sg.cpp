// Fuzz target: cdrwflash-sg's pass-through core and SG_IO carrier over a
// kernel whose every answer around the emulated drive comes from the input
// (fuzz/passthrough/sg_seam.cpp): open failures, the ioctl's result and
// errno, residual counts, sense of every layout and length, host, driver and
// SCSI statuses, calls that last their time-out, signals during a call;
// the drive's own faults from its fault plan. The promises are checked
// after every run (fuzz/passthrough/seam.cpp).
#include "fuzz/passthrough/seam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const seam::System system = seam::sg_system();
    seam::run_input(system, data, size);
    return 0;
}
