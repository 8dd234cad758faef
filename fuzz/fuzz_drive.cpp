// Fuzz target: hostile drives behind the whole run (discovery, dispatch,
// transport, the download). The input places the drives, shapes their
// identities, the interrupt controllers' masks and the image
// (harness/drive_input.h), and then drives every answer of the drives; the
// promises are checked after every run.
#include "fuzz/harness/drive_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::run_input(data, size, fuzz::read_drive_layout);
    return 0;
}
