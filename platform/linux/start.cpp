// The process entry of cdrwflash-sg: the kernel's SG_IO behind the back end,
// the console on the terminal or as a transcript, then the upgrade.
#include "platform/host/host_console.h"
#include "sg_backend.h"

int main(int argc, char *argv[]) {
    sg::install(sg::kernel_pass_through(), sg::Places{});
    sg::guard_signals();
    host::console_start();
    return sg::run(argc, argv);
}
