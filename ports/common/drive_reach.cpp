// Whether the program may reach a real drive: yes, unless its port defines
// otherwise (only the emulated PC's program does), so that a program that
// says nothing is never trusted with the build's sample image.
#include "../../platform/platform.h"

namespace platform {

__attribute__((weak)) bool reaches_real_drives() {
    return true;
}

} // namespace platform
