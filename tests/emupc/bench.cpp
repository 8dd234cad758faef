// Emulated seconds per host second over whole default upgrades, in process.
// Not a test: run it by hand, `emupc_bench [RUNS] [-v]`; -v shows the
// utility's transcript on standard error.
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "control/sequence.h"
#include "emupc/machine.h"
#include "ports/host/machine.h"
#include "ports/hosted/process.h"
#include "ports/hosted/terminal_console_setup.h"

namespace {

std::jmp_buf run_end;
int run_status = 0;

void end_of_run(int status) {
    run_status = status;
    std::longjmp(run_end, 1);
}

// One whole run of the utility; setjmp lives here so that no caller's
// variables live across the jump.
void run_once(char *program) {
    char *args[] = {program, nullptr};
    if (setjmp(run_end) == 0)
        cdrw::main(1, args);
}

} // namespace

int main(int argc, char *argv[]) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    host::ConsoleSetup console;
    if (argc > 2 && std::string(argv[2]) == "-v")
        console.output = stderr;
    // The utility's path buffer is short: run beside the executable.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::filesystem::current_path(self.parent_path(), error);
    std::string program = host::dos_program_path(self.string(), self.parent_path().string());
    double emulated_total = 0;
    double host_total = 0;
    for (int run = 0; run < runs; ++run) {
        host::install_machine(std::make_unique<emupc::Machine>(emupc::default_machine()));
        host::console_start(console);
        host::set_exit_handler(end_of_run);
        const auto start = std::chrono::steady_clock::now();
        run_once(program.data());
        const double host_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double emulated_seconds = static_cast<double>(host::machine().now()) / 1e6;
        const bool programmed = host::machine().cdrw(1)->flash().programmings() == 1;
        std::printf("run %d: %.3f emulated s in %.4f host s (%.0f emulated s per host s)%s\n",
                    run + 1, emulated_seconds, host_seconds, emulated_seconds / host_seconds,
                    programmed ? "" : ", the drive was not programmed");
        emulated_total += emulated_seconds;
        host_total += host_seconds;
    }
    host::set_exit_handler(nullptr);
    std::printf("all runs: %.0f emulated s per host s\n", emulated_total / host_total);
    return 0;
}
