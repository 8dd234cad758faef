// An interruption of the run (a signal, a console event) held back while a
// bank is in flight: the notice on the screen, and the stop at a point where
// stopping leaves the drive as it was.
#include "carrier.h"
#include "control/sequence.h"
#include "core.h"
#include "platform/common/screen.h"
#include "shared/progress.h"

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
    failure.clear();
}

} // namespace passthrough
