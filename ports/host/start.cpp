// The host process entry: builds the emulated PC, then runs the utility on it.
//
// Environment:
//   CDRWFLASH_MACHINE=FILE   the machine description (emupc/README.md)
//   CDRWFLASH_TRACE=FILE     one line per port access and interrupt
//   CDRWFLASH_REALTIME=1     paces emulated time to real time
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "control/sequence.h"
#include "emupc/machine.h"
#include "emupc/machine_file.h"
#include "ports/host/machine.h"
#include "ports/host/start_note.h"
#include "ports/hosted/process.h"
#include "ports/hosted/standard_descriptors.h"
#include "ports/hosted/terminal_console.h"
#include "ports/hosted/version_option.h"

namespace {

constexpr int kStartFailure = 2;

std::unique_ptr<emupc::Machine> build_machine() {
    const char *file = std::getenv("CDRWFLASH_MACHINE");
    // A variable that is set but empty counts as unset, so the default machine is built.
    const bool named = file && *file;
    const emupc::MachineConfig config =
        named ? emupc::load_machine_file(file) : emupc::default_machine();
    // Told before the machine is constructed, so the note is given even if construction or opening
    // the trace then throws.
    host::tell_start_note(host::start_note(named ? file : nullptr, config));
    auto machine = std::make_unique<emupc::Machine>(config);
    if (const char *trace = std::getenv("CDRWFLASH_TRACE"); trace && *trace)
        machine->trace().open_file(trace);
    return machine;
}

} // namespace

int main(int argc, char *argv[]) {
    if (host::asks_version(argc, argv))
        return host::print_version("cdrwflash");
    if (!host::open_standard_descriptors())
        return kStartFailure;
    try {
        host::install_machine(build_machine());
    } catch (const emupc::MachineFileError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return kStartFailure;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "cdrwflash: %s\n", error.what());
        return kStartFailure;
    }
    const char *realtime = std::getenv("CDRWFLASH_REALTIME");
    host::set_realtime(realtime && std::strcmp(realtime, "1") == 0);

    std::string program = host::program_name(argc > 0 ? argv[0] : "cdrwflash");
    std::vector<char *> args(argv, argv + argc);
    if (args.empty())
        args.push_back(nullptr);
    args[0] = program.data();
    // Users of a host type --help where DOS users type /?: the same usage.
    std::string dos_help = "/?";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
        args[1] = dos_help.data();
    args.push_back(nullptr);

    host::console_start();
    return cdrw::main(argc > 0 ? argc : 1, args.data());
}
