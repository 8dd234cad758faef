// An interruption of the run (a signal, a console event) held back while a
// bank is in flight: the notice on the screen, and the stop at a point where
// stopping leaves the drive as it was.
#include "control/sequence.h"
#include "ports/common/screen.h"
#include "ports/passthrough/core.h"
#include "shared/progress.h"

namespace passthrough {

std::atomic<int> pending_interruption{0};
std::atomic<bool> notice_shown{false};

namespace {
constexpr const char *NOTICE = "Do not interrupt the upgrade now.";
} // namespace

void take_interruption(int interruption) {
    int none = 0;
    pending_interruption.compare_exchange_strong(none, interruption);
}

// On the row below the indicator, which the lines after a bank overwrite.
void show_notice() {
    if (notice_shown.load())
        return;
    if (cdrw::ypos >= platform::SCREEN_ROWS) {
        platform::gotoxy(1, cdrw::ypos);
        platform::printf("\n");
        cdrw::ypos -= 1;
    }
    core.notice_row = cdrw::ypos + 1;
    platform::gotoxy(1, core.notice_row);
    platform::printf("%s", NOTICE);
    platform::gotoxy(cdrw::xpos + 2, cdrw::ypos);
    notice_shown.store(true);
}

void leave_indicator_rows() {
    if (notice_shown.load())
        platform::gotoxy(1, core.notice_row);
    platform::printf("\n");
}

void act_on_interruption() {
    const int interruption = pending_interruption.load();
    if (interruption == 0)
        return;
    leave_indicator_rows();
    platform::printf("Stopped by %s.\n", interruption_name(interruption).c_str());
    cdrw::endproc();
}

void reset() {
    close_drives();
    core.failure.clear();
    core.refused_bank = -1;
    core.refused_asc = 0;
    core.gone_at_bank = -1;
    core.drive_count = 0;
    core.ending = exit_status::FILE_FAILED;
    core.upgraded = 0;
    core.banks_begun = 0;
    core.notice_row = 0;
    pending_interruption.store(0);
    notice_shown.store(false);
}

} // namespace passthrough
