// The steps of the upgrade's conversation for a program whose packets the
// system carries: the drives the system lists, asked for INQUIRY; the one
// chosen opened through its carrier; the stop before a bank.
#include "atapi/link.h"
#include "discovery/discovery.h"
#include "image/upgrade_page.h"
#include "ports/passthrough/carrier.h"
#include "ports/passthrough/command_log.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/dry_run.h"
#include "shared/progress.h"

namespace {
constexpr const char *INTERVENING_HINT =
    "Another program's command between two banks ends the download on some drives.";
// A drive gone before its last bank has only staged banks, which it drops;
// once the last bank is out it may be writing its flash, and cutting its
// power then can leave it without firmware.
constexpr const char *GONE_BEFORE_LAST_BANK[] = {"The drive is gone: nothing was programmed.",
                                                 "Reconnect it and start again."};
constexpr const char *GONE_AFTER_LAST_BANK[] = {
    "The drive is gone after the last bank went out: it may still be programming.",
    "Leave it powered for a few minutes before anything else."};
} // namespace

namespace passthrough {

void close_drives() {
    for (unsigned position = 0; position < MAX_DRIVES; ++position)
        close_drive(position);
    core.current_drive = -1;
}

} // namespace passthrough

namespace cdrw {

int find_drives() {
    const unsigned listed = passthrough::list_drives();
    unsigned total_drive_found = 0;
    for (unsigned i = 0; i < listed; ++i) {
        // The drive table is full: the drives after it are said, not left
        // out without a word; each can still be named on the command line.
        if (total_drive_found == passthrough::MAX_DRIVES) {
            platform::printf("\nCheck %s not done: the list holds %u drives; name it on the "
                             "command line.",
                             passthrough::listed_name(i).c_str(), passthrough::MAX_DRIVES);
            continue;
        }
        platform::printf("\nCheck %s", passthrough::listed_name(i).c_str());
        ShowStatics(1);
        std::string why;
        if (!passthrough::open_to_ask(i, total_drive_found, why)) {
            platform::gotoxy(xpos, ypos);
            platform::printf(" cannot open it: %s", why.c_str());
            continue;
        }
        passthrough::core.current_drive = static_cast<int>(total_drive_found);
        const uint8_t answered = inquire_drive(total_drive_found, total_drive_found);
        passthrough::close_drive(total_drive_found);
        passthrough::core.current_drive = -1;
        platform::gotoxy(xpos, ypos);
        if (answered != 1) {
            platform::printf(" %s", passthrough::core.failure.c_str());
            continue;
        }
        platform::printf(" ok.");
        total_drive_found += 1;
    }
    platform::printf("\n");
    passthrough::core.drive_count = total_drive_found;
    return static_cast<int>(total_drive_found);
}

void link_open() {}

const char *link_detection_line() {
    return passthrough::core.program != nullptr ? passthrough::core.program->detection_line : "";
}

int link_select(unsigned drive_num) {
    passthrough::close_drives();
    if (drive_num >= passthrough::core.drive_count || passthrough::open_for_upgrade(drive_num) != 1)
        return 0;
    passthrough::core.current_drive = static_cast<int>(drive_num);
    passthrough::note_upgrade_drive(drive_num);
    return 1;
}

void link_hook() {}

int link_before_bank() {
    if (passthrough::pending_interruption.load() == 0)
        return 1;
    passthrough::leave_indicator_rows();
    platform::printf(
        "Stopped by %s before the next bank; the drive was not told to program its flash.\n",
        passthrough::interruption_name(passthrough::pending_interruption.load()).c_str());
    return 0;
}

// A drive gone during a bank: what that means for it. A bank refused after
// the first may have met a drive that ends its
// download on any other command; the sense stays next to the failure line.
void link_explain() {
    if (const int gone = passthrough::core.gone_at_bank; gone >= 0) {
        const char *const *lines =
            gone == LAST_BANK_NUMBER ? GONE_AFTER_LAST_BANK : GONE_BEFORE_LAST_BANK;
        platform::cprintf("%s\r\n%s\r\n", lines[0], lines[1]);
    }
    if (passthrough::core.refused_bank > 0)
        platform::cprintf("%s\r\n", INTERVENING_HINT);
    if (!passthrough::core.failure.empty())
        platform::cprintf("%s\r\n", passthrough::core.failure.c_str());
    // On a line of its own after them, so that the lines above stay as they are.
    const std::string &log = passthrough::command_log_file();
    if (!log.empty() && (passthrough::core.refused_bank > 0 || !passthrough::core.failure.empty()))
        platform::cprintf("The commands sent are in the log %s\r\n", log.c_str());
}

void link_close() {
    passthrough::close_drives();
}

} // namespace cdrw
