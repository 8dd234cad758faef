// Fuzz target: hostile drives behind the whole run (discovery, dispatch,
// transport, the download). The input places the drives, shapes their
// identities, the interrupt controllers' masks and the image
// (harness/drive_input.h), and then drives every answer of the drives; the
// promises are checked after every run.
#include "fuzz/harness/drive_input.h"
#include "fuzz/harness/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Script script(data, size);
    fuzz::RunSetup setup;
    fuzz::read_drive_layout(script, setup);
    fuzz::run_utility(setup, script);
    return 0;
}
