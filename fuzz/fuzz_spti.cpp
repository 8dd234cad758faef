// Fuzz target: cdrwflash-win's pass-through core and SPTI carrier over a
// Windows whose every answer around the emulated drive comes from the input
// (fuzz/passthrough/spti_seam.cpp): opens and volume locks that fail,
// DeviceIoControl's BOOL and GetLastError, ScsiStatus, DataTransferLength,
// SenseInfoLength and the sense, calls that last their time-out, console
// events during a call; the drive's own faults from its fault plan. The
// promises are checked after every run (fuzz/passthrough/seam.cpp).
#include "fuzz/passthrough/seam.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const seam::System system = seam::spti_system();
    seam::run_input(system, data, size);
    return 0;
}
