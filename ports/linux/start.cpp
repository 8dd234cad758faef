// The process entry of cdrwflash-sg: the pass-through core's program over
// the kernel's SG_IO.
#include "ports/linux/sg_backend.h"
#include "ports/passthrough/core.h"

int main(int argc, char *argv[]) {
    return passthrough::run(sg::PROGRAM, argc, argv, sg::start_on_kernel);
}
