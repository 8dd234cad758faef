// The platform operations of cdrwflash-sg that the host's console and file
// operations and the pass-through core do not give: the end of the program
// with its signals, and the back end's installation and entry.
#include "control/sequence.h"
#include "control/startup.h"
#include "ports/linux/dry_run.h"
#include "ports/linux/sg_state.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/dry_run.h"
#include "ports/posix/process.h"
#include "ports/posix/terminal_console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sg {

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void take_signal(int signal) {
    if (passthrough::pending_interruption == 0)
        passthrough::pending_interruption = signal;
}

class KernelPassThrough : public PassThrough {
  public:
    int open(const std::string &path, int flags) override { return ::open(path.c_str(), flags); }
    int io(int fd, sg_io_hdr_t &header) override { return ::ioctl(fd, SG_IO, &header); }
    void close(int fd) override { ::close(fd); }
};

constexpr passthrough::Usage USAGE = {
    "[--dry-run [--save file]] ",
    "device",
    {"the drive's device, /dev/srN or /dev/sgN; without it",
     "every CD/DVD drive found is listed to choose from."},
    "firmware binary file.",
    {"--dry-run => the whole upgrade on a copy of the drive: it gets only",
     "            INQUIRY and MODE SENSE. --save file keeps the copy as a",
     "            machine file for cdrwflash."},
    nullptr};

} // namespace

State &state() {
    static State the_state;
    return the_state;
}

std::unique_ptr<PassThrough> kernel_pass_through() {
    return std::make_unique<KernelPassThrough>();
}

void install(std::unique_ptr<PassThrough> pass_through, const Places &places) {
    passthrough::reset();
    State &st = state();
    st.pass_through = std::move(pass_through);
    st.places = places;
}

host::ConsoleSetup with_answer_echo(host::ConsoleSetup setup) {
    setup.echo_word_line = setup.input != nullptr && ::isatty(::fileno(setup.input)) != 1;
    setup.echo_input = true;
    return setup;
}

void guard_signals() {
    struct sigaction action {};
    action.sa_handler = take_signal;
    sigemptyset(&action.sa_mask);
    // No restart: a read of the operator's answer ends, and the run with it.
    action.sa_flags = 0;
    for (int signal : SIGNALS)
        sigaction(signal, &action, nullptr);
}

int run(int argc, char *argv[]) {
    const char *name = argc > 0 ? argv[0] : "cdrwflash-sg";
    std::vector<char *> given(argv, argv + argc);
    if (!passthrough::take_dry_run_options(given, "cdrwflash-sg"))
        passthrough::show_usage(name, USAGE);
    // The gate stands where SG_IO is called, so that nothing a dry run's
    // copy should answer reaches the drive.
    if (passthrough::dry_run_requested())
        state().pass_through = inquiry_only(std::move(state().pass_through));
    argc = static_cast<int>(given.size());
    argv = given.data();
    if (argc > 3 || (argc == 2 && passthrough::is_help(argv[1])) ||
        (argc == 3 && argv[1][0] != '/'))
        passthrough::show_usage(name, USAGE);

    std::string program = host::program_name(name);
    std::string position = "0";
    std::vector<char *> args(argv, argv + argc);
    if (args.empty())
        args.push_back(nullptr);
    args[0] = program.data();
    if (argc == 3) {
        name_device(argv[1]);
        args[1] = position.data();
    }
    args.push_back(nullptr);
    return cdrw::main(argc > 0 ? argc : 1, args.data());
}

} // namespace sg

namespace passthrough {

std::string interruption_name(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace passthrough

namespace platform {

// A signal that came during the run ends the program as that signal would
// have, once everything is put back.
void exit(int status) {
    status =
        passthrough::finish_run(status, [] { return passthrough::finish_dry_run(cdrw::initfile); });
    if (const int signal = passthrough::pending_interruption; signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    std::exit(status);
}

} // namespace platform
