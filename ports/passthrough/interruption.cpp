// An interruption of the run (a signal, a console event) held back while a
// bank is in flight: the notice on the screen, and the stop at a point where
// stopping leaves the drive as it was; the run's start and end.
#include "carrier.h"
#include "control/sequence.h"
#include "core.h"
#include "platform/common/screen.h"
#include "platform/host/host_console.h"
#include "platform/host/host_machine.h"
#include "shared/progress.h"

#include <cstdio>
#include <cstring>

namespace passthrough {

std::string failure;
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
}

bool is_help(const char *argument) {
    return std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "/h") == 0 ||
           std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0;
}

void show_usage(const char *program, const Usage &usage) {
    platform::printf("Usage:   %s [%s] [filename]\n", program, usage.argument);
    platform::printf("%-8s => %s\n", usage.argument, usage.lines[0]);
    platform::printf("            %s\n", usage.lines[1]);
    platform::printf("filename => %s\n", usage.file);
    platform::printf("It talks to real drives: the drive chosen gets the new firmware.\n");
    if (usage.advice != nullptr)
        platform::printf("%s\n", usage.advice);
    platform::exit(0);
}

int finish_run(int status) {
    if (!host::console_finish() && status == 0)
        status = host::OUTPUT_LOST_STATUS;
    close_drives();
    std::fflush(stdout);
    return status;
}

} // namespace passthrough
