// Fuzz target: the machine file, as a user hands it to the host program
// (CDRWFLASH_MACHINE): the input is the file. It loads, or it is refused at
// the line at fault (promise 10); a machine it describes runs the utility to
// its end (promises 3 and 9).
#include "fuzz/harness/machine_load.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (auto config = fuzz::load_machine_text(text))
        fuzz::replay_machine(std::move(*config));
    return 0;
}
