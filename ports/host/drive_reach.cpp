// The emulated PC's drives are never real. A test sets
// CDRWFLASH_AS_REAL_DRIVES=1 to run the refusals of the programs whose drives
// may be real through this one.
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace platform {

bool reaches_real_drives() {
    const char *as_real = std::getenv("CDRWFLASH_AS_REAL_DRIVES");
    return as_real != nullptr && std::strcmp(as_real, "1") == 0;
}

} // namespace platform
