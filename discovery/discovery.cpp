// Discovery: the four positions probed for the ATAPI signature, and an
// INQUIRY for every device that shows it.
#include "discovery.h"

#include "../atapi/link.h"
#include "../ide/irq.h"
#include "../ide/taskfile.h"
#include "../shared/progress.h"

namespace cdrw {

using namespace platform;

constexpr int SIGNATURE_POLLS = 30;
constexpr unsigned POLL_PAUSE_MS = 100;

// Issues DEVICE RESET and polls for the signature for about 3 s.
static bool shows_atapi_signature() {
    outportb(ide_drv_sel, drive_sel);
    outportb(ide_status, CMD_DEVICE_RESET);
    for (int timecount = 0; timecount < SIGNATURE_POLLS; ++timecount) {
        if (inportb(ide_byte_cnt_hi) == SIGNATURE_BYTE_COUNT_HIGH &&
            inportb(ide_byte_cnt) == SIGNATURE_BYTE_COUNT_LOW)
            return true;
        delay(POLL_PAUSE_MS);
        ShowStatics(0);
    }
    return false;
}

int find_drives() {
    unsigned total_drive_found = 0;
    for (unsigned drive_num = 0; drive_num < POSITIONS; ++drive_num) {
        if (drive_num == 0 || drive_num == 2) {
            if (drive_num == 2) {
                gotoxy(xpos, ypos);
                printf(" ok.");
            }
            printf("\nCheck IDE #%d", static_cast<int>(drive_num / 2 + 1));
            ShowStatics(1);
        }
        drive_sel = static_cast<uint8_t>(search_var[drive_num].ms_port);
        set_all_port_value(search_var[drive_num].ps_port);
        if (!shows_atapi_signature())
            continue;
        trap_irq();

        if (inquire_drive(total_drive_found, drive_num) != 1)
            continue;
        total_drive_found += 1;
    }
    gotoxy(xpos, ypos);
    printf(" ok.\n");
    return static_cast<int>(total_drive_found);
}

} // namespace cdrw
