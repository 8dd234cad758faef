#include "ports/hosted/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace host {

// A standard descriptor the caller left closed would go to the next file
// opened: the answers would be read from the firmware image, or the
// transcript written into the trace or a drive's device node. On /dev/null
// a closed input reads as its end.
bool open_standard_descriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open, so this one is the lowest free.
        if (::open("/dev/null", O_RDWR) != descriptor)
            return false;
    }
    return true;
}

} // namespace host
