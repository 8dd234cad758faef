// An interruption of the run (a signal, a console event) held back while a
// bank is in flight: the notice on the screen, and the stop at a point where
// stopping leaves the drive as it was; the run's start and end.
#include "control/sequence.h"
#include "ports/common/screen.h"
#include "ports/passthrough/carrier.h"
#include "ports/passthrough/core.h"
#include "ports/posix/process.h"
#include "ports/posix/terminal_console.h"
#include "shared/progress.h"

#include <cstdio>
#include <cstring>

namespace passthrough {

std::string failure;
int refused_bank = -1;
volatile std::sig_atomic_t pending_interruption = 0;
volatile bool notice_shown = false;

namespace {
constexpr const char *NOTICE = "Do not interrupt the upgrade now.";
int notice_row = 0;
} // namespace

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

void act_on_interruption() {
    if (pending_interruption == 0)
        return;
    leave_indicator_rows();
    platform::printf("Stopped by %s.\n", interruption_name(pending_interruption).c_str());
    cdrw::endproc();
}

void reset() {
    close_drives();
    drive_count = 0;
    failure.clear();
    refused_bank = -1;
}

bool is_help(const char *argument) {
    return std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "/h") == 0 ||
           std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0;
}

void show_usage(const char *program, const Usage &usage) {
    platform::printf("Usage:   %s %s[%s] [filename]\n", program, usage.options, usage.argument);
    platform::printf("%-8s => %s\n", usage.argument, usage.lines[0]);
    platform::printf("            %s\n", usage.lines[1]);
    platform::printf("filename => %s\n", usage.file);
    for (const char *line : usage.option_lines)
        if (line != nullptr)
            platform::printf("%s\n", line);
    platform::printf("It talks to real drives: the drive chosen gets the new firmware.\n");
    if (usage.advice != nullptr)
        platform::printf("%s\n", usage.advice);
    platform::exit(0);
}

int finish_run(int status, bool (*finish)()) {
    status = host::exit_status(status, host::console_finish());
    if (finish != nullptr)
        status = host::exit_status(status, finish());
    close_drives();
    std::fflush(stdout);
    return status;
}

} // namespace passthrough
