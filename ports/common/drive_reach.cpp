// Whether the program may reach a real drive: every program that runs on a
// machine's hardware or talks to its drives takes this answer; only the
// emulated PC's program leaves this file out and gives its own.
#include "../../platform/platform.h"

namespace platform {

bool reaches_real_drives() {
    return true;
}

} // namespace platform
