// The process entry of cdrwflash-sg: the kernel's SG_IO behind the back end,
// the console on the terminal or as a transcript, then the upgrade.
#include "ports/linux/sg_backend.h"
#include "ports/posix/standard_descriptors.h"
#include "ports/posix/terminal_console.h"
#include "ports/posix/terminal_console_setup.h"
#include "ports/posix/version_option.h"

namespace {
constexpr int START_FAILURE = 2;
} // namespace

int main(int argc, char *argv[]) {
    if (host::asks_version(argc, argv))
        return host::print_version("cdrwflash-sg");
    // Before the first open: a closed output would make a drive's device
    // node the transcript's descriptor.
    if (!host::open_standard_descriptors())
        return START_FAILURE;
    sg::install(sg::kernel_pass_through(), sg::Places{});
    sg::guard_signals();
    host::console_start(sg::with_answer_echo(host::console_setup_from_environment()));
    return sg::run(argc, argv);
}
