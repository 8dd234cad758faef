// The steps of the upgrade's conversation for a program whose packets the
// system carries: the drives the system lists, asked for INQUIRY; the one
// chosen opened through its carrier; the stop before a bank.
#include "atapi/link.h"
#include "control/sequence.h"
#include "control/startup.h"
#include "discovery/discovery.h"
#include "image/upgrade_page.h"
#include "ports/passthrough/carrier.h"
#include "ports/passthrough/command_log.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/dry_run.h"
#include "shared/progress.h"

#include <cstring>

namespace {
constexpr const char *INTERVENING_HINT =
    "Another program's command between two banks ends the download on some drives.";
// The additional sense code of a command out of its sequence.
constexpr uint8_t ASC_COMMAND_SEQUENCE_ERROR = 0x2C;
// What the drive list offers: the label the listing compares.
constexpr size_t LABEL_LENGTH = 15;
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

bool is_offered(unsigned entry) {
    return std::strncmp(reinterpret_cast<const char *>(cdrw::found_drive[entry].model_name),
                        reinterpret_cast<const char *>(cdrw::zov_cdrom_label), LABEL_LENGTH) == 0;
}

bool check_named_drive() {
    const std::string name = listed_name(0);
    std::string why;
    if (!open_to_ask(0, 0, why)) {
        say("%s cannot be opened: %s.\n", name.c_str(), why.c_str());
        return false;
    }
    core.current_drive = 0;
    const uint8_t answered = cdrw::inquire_drive(0, 0);
    close_drive(0);
    core.current_drive = -1;
    if (answered != 1) {
        platform::printf("%s\n", core.failure.c_str());
        platform::printf("No CDRW detected on this port.\n");
        return false;
    }
    if (!is_offered(0)) {
        say("%s is %s, a model the drive list does not offer.\n", name.c_str(),
            reinterpret_cast<const char *>(cdrw::found_drive[0].model_name));
        platform::printf("No CDRW drives can be upgraded.\n");
        return false;
    }
    return true;
}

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
    // With one drive offered, the run ends without an upgrade only when the
    // image does not fit it; with more, when the user leaves the choice.
    unsigned offered = 0;
    for (unsigned i = 0; i < total_drive_found; ++i)
        offered += passthrough::is_offered(i) ? 1 : 0;
    using namespace passthrough::exit_status;
    passthrough::core.ending = offered == 0 ? NO_DRIVE : offered == 1 ? IMAGE_REFUSED : DECLINED;
    return static_cast<int>(total_drive_found);
}

void link_open() {}

const char *link_detection_line() {
    return passthrough::core.program != nullptr ? passthrough::core.program->detection_line : "";
}

int link_select(unsigned drive_num) {
    using namespace passthrough;
    close_drives();
    core.ending = exit_status::NO_DRIVE;
    if (drive_num >= core.drive_count || open_for_upgrade(drive_num) != 1)
        return 0;
    if (!ask_before_upgrade(drive_num)) {
        core.ending = exit_status::DECLINED;
        close_drives();
        return 0;
    }
    core.current_drive = static_cast<int>(drive_num);
    core.banks_begun = 0;
    // Port mode's INQUIRY comes first: without it there is no drive.
    core.ending = portknown == 1 ? exit_status::NO_DRIVE : exit_status::UPGRADE_FAILED;
    note_upgrade_drive(drive_num);
    return 1;
}

void link_hook() {}

int link_before_bank() {
    using namespace passthrough;
    if (pending_interruption.load() == 0) {
        // What ends the run before this bank's command: the read of its
        // part of the image, and after the banks before the last one the
        // checksum gate. Only the first can come before any bank was sent;
        // after one, the read failing is as rare as the disk failing, and
        // the gate is what ends it.
        core.banks_begun += 1;
        core.ending = core.banks_begun == 1 ? exit_status::FILE_FAILED : exit_status::IMAGE_REFUSED;
        return 1;
    }
    passthrough::leave_indicator_rows();
    platform::printf(
        "Stopped by %s before the next bank; the drive was not told to program its flash.\n",
        passthrough::interruption_name(passthrough::pending_interruption.load()).c_str());
    return 0;
}

// A drive gone during a bank: what that means for it. A bank after the
// first refused as out of sequence met a drive that ends its download on
// any other command: something came between the banks. A refusal of the
// bank's data (2/26/00) is the drive's own, and the lines that follow say
// so. The sense stays next to the failure line.
void link_explain() {
    using namespace passthrough;
    if (const int gone = core.gone_at_bank; gone >= 0) {
        const char *const *lines =
            gone == LAST_BANK_NUMBER ? GONE_AFTER_LAST_BANK : GONE_BEFORE_LAST_BANK;
        platform::cprintf("%s\r\n%s\r\n", lines[0], lines[1]);
    }
    if (core.refused_bank > 0 && core.refused_asc == ASC_COMMAND_SEQUENCE_ERROR)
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
