// The platform operations of cdrwflash-sg that the host's console and file
// operations do not give: the clock, the pause, the end of the program with
// its signals, and the back end's installation and entry.
#include "atapi/link.h"
#include "control/sequence.h"
#include "ports/common/screen.h"
#include "ports/linux/dry_run.h"
#include "ports/linux/sg_state.h"
#include "ports/posix/process.h"
#include "ports/posix/terminal_console.h"
#include "shared/progress.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace sg {

volatile std::sig_atomic_t pending_signal = 0;
bool notice_shown = false;

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr const char *NOTICE = "Do not interrupt the upgrade now.";
constexpr int64_t TICKS_PER_10_SECONDS = 182;
constexpr int64_t MICROS_PER_10_SECONDS = 10000000;

int notice_row = 0;

const std::chrono::steady_clock::time_point program_start = std::chrono::steady_clock::now();

void take_signal(int signal) {
    if (pending_signal == 0)
        pending_signal = signal;
}

class KernelPassThrough : public PassThrough {
  public:
    int open(const std::string &path, int flags) override { return ::open(path.c_str(), flags); }
    int io(int fd, sg_io_hdr_t &header) override { return ::ioctl(fd, SG_IO, &header); }
    void close(int fd) override { ::close(fd); }
};

bool is_help(const char *argument) {
    return std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "/h") == 0 ||
           std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0;
}

[[noreturn]] void show_usage(const char *program) {
    platform::printf("Usage:   %s [--dry-run [--save file]] [device] [filename]\n", program);
    platform::printf("device   => the drive's device, /dev/srN or /dev/sgN; without it\n");
    platform::printf("            every CD/DVD drive found is listed to choose from.\n");
    platform::printf("filename => firmware binary file.\n");
    platform::printf("--dry-run => the whole upgrade on a copy of the drive: it gets only\n");
    platform::printf("            INQUIRY and MODE SENSE. --save file keeps the copy as a\n");
    platform::printf("            machine file for cdrwflash.\n");
    platform::printf("It talks to real drives: the drive chosen gets the new firmware.\n");
    platform::exit(0);
}

} // namespace

State &state() {
    static State the_state;
    return the_state;
}

std::unique_ptr<PassThrough> kernel_pass_through() {
    return std::make_unique<KernelPassThrough>();
}

void install(std::unique_ptr<PassThrough> pass_through, const Places &places) {
    close_drives();
    State &st = state();
    st.pass_through = std::move(pass_through);
    st.places = places;
    st.drive_count = 0;
    st.failure.clear();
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

std::string signal_name(int signal) {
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

// On the row below the indicator, which the lines after a bank overwrite.
void show_notice() {
    if (notice_shown)
        return;
    notice_shown = true;
    if (cdrw::ypos >= platform::SCREEN_ROWS) {
        platform::gotoxy(1, cdrw::ypos);
        platform::printf("\n");
        cdrw::ypos -= 1;
    }
    notice_row = cdrw::ypos + 1;
    platform::gotoxy(1, notice_row);
    platform::printf("%s", NOTICE);
    platform::gotoxy(cdrw::xpos + 2, cdrw::ypos);
}

void leave_indicator_rows() {
    if (notice_shown) {
        platform::gotoxy(1, notice_row);
        platform::printf("\n");
    } else {
        platform::printf("\n");
    }
}

void act_on_signal() {
    if (pending_signal == 0)
        return;
    leave_indicator_rows();
    platform::printf("Stopped by %s.\n", signal_name(pending_signal).c_str());
    cdrw::endproc();
}

int run(int argc, char *argv[]) {
    const char *name = argc > 0 ? argv[0] : "cdrwflash-sg";
    std::vector<char *> given(argv, argv + argc);
    if (!take_dry_run_options(given))
        show_usage(name);
    if (dry_run_requested())
        start_dry_run();
    argc = static_cast<int>(given.size());
    argv = given.data();
    if (argc > 3 || (argc == 2 && is_help(argv[1])) || (argc == 3 && argv[1][0] != '/'))
        show_usage(name);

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

namespace platform {

int32_t clock() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - sg::program_start);
    return static_cast<int32_t>(elapsed.count() * sg::TICKS_PER_10_SECONDS /
                                sg::MICROS_PER_10_SECONDS);
}

void delay(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A signal that came during the run ends the program as that signal would
// have, once everything is put back.
void exit(int status) {
    status = host::exit_status(status, host::console_finish());
    status = host::exit_status(status, sg::finish_dry_run());
    sg::close_drives();
    std::fflush(stdout);
    if (const int signal = sg::pending_signal; signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    std::exit(status);
}

} // namespace platform
