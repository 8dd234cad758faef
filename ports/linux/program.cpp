// cdrwflash-sg as a program of the pass-through core: what its command line
// and end are made of (the usage, a device node naming the drive, --version,
// its own path, the end after a signal), its signals, and the kernel behind
// SG_IO.
#include "control/startup.h"
#include "ports/hosted/process.h"
#include "ports/hosted/standard_descriptors.h"
#include "ports/hosted/terminal_console.h"
#include "ports/hosted/version_option.h"
#include "ports/linux/sg_state.h"
#include "ports/passthrough/core.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace sg {

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Without its standard descriptors the program cannot write what it says.
constexpr int START_FAILURE = passthrough::exit_status::FILE_FAILED;

void take_signal(int signal) {
    passthrough::take_interruption(signal);
}

class KernelPassThrough : public PassThrough {
  public:
    int open(const std::string &path, int flags) override { return ::open(path.c_str(), flags); }
    int io(int fd, sg_io_hdr_t &header) override { return ::ioctl(fd, SG_IO, &header); }
    void close(int fd) override { ::close(fd); }
};

constexpr passthrough::Usage USAGE = {
    "device",
    {"the drive's device, /dev/srN or /dev/sgN, or a link to one;",
     "without it every CD/DVD drive found is listed to choose from."},
    "firmware binary file.",
    nullptr};

int show_version() {
    return host::print_version("cdrwflash-sg");
}

bool names_device(const char *argument) {
    return argument[0] == '/';
}

bool take_device(const char *argument) {
    return name_device(argument);
}

// A path too long for the utility's file name is opened here and handed
// over as the descriptor's name, which the kernel opens as the same file.
std::string utility_path(const std::string &path) {
    if (path.size() < static_cast<size_t>(cdrw::INITFILE_SIZE))
        return path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? path : "/proc/self/fd/" + std::to_string(fd);
}

// A signal that came during the run ends the program as that signal would
// have, once everything is put back; where it does not end it, with the
// status a shell gives a program that signal ended.
int end_as_signal(int signal, int) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return passthrough::exit_status::INTERRUPTED - SIGINT + signal;
}

passthrough::Program sg_program() {
    passthrough::Program program{};
    program.name = "cdrwflash-sg";
    program.detection_line = "Detecting CDRW drives (SCSI generic devices of type 5)";
    program.usage = USAGE;
    program.show_version = show_version;
    program.names_drive = names_device;
    program.take_drive = take_device;
    program.system_words = system_words;
    program.own_path = host::executable_path;
    program.utility_path = utility_path;
    program.status_after = end_as_signal;
    return program;
}

} // namespace

const passthrough::Program PROGRAM = sg_program();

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

int start_on_kernel() {
    // Before the first open: a closed output would make a drive's device
    // node the transcript's descriptor.
    if (!host::open_standard_descriptors())
        return START_FAILURE;
    install(kernel_pass_through(), Places{});
    guard_signals();
    host::console_start(with_answer_echo(host::console_setup_from_environment()));
    return 0;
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
