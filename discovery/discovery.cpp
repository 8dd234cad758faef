// Discovery: the four positions probed for the ATAPI signature, and an
// INQUIRY for every device that shows it.
#include "discovery.h"

#include "../atapi/catalogue.h"
#include "../control/progress.h"
#include "../ide/irq.h"
#include "../ide/taskfile.h"

namespace cdrw {

using namespace platform;

Drives found_drive[4];

constexpr int SIGNATURE_POLLS = 30;
constexpr unsigned POLL_PAUSE_MS = 100;

// INQUIRY data offsets of the fields the drive table keeps.
constexpr int INQUIRY_VENDOR = 8; // vendor and product, 24 bytes
constexpr int INQUIRY_IDENTITY_SIZE = 24;
constexpr int INQUIRY_REVISION = 32; // revision and what follows
constexpr int INQUIRY_VENDOR_SPECIFIC = 36;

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

        Drives &entry = found_drive[total_drive_found];
        receive_mem[INQUIRY_VENDOR_SPECIFIC] = ' ';
        entry.firmware_version[4] = ' ';
        if (Dispatch(OP_INQUIRY, 1) != 1)
            continue;

        entry.drive_num = static_cast<uint8_t>(drive_num);
        // At most 6 bytes: the INQUIRY asks for 38.
        const uint32_t revision_bytes =
            byte_count_save > INQUIRY_REVISION ? byte_count_save - INQUIRY_REVISION : 0;
        strncpy(reinterpret_cast<char *>(entry.firmware_version),
                reinterpret_cast<const char *>(receive_mem + INQUIRY_REVISION), revision_bytes);
        strncpy(reinterpret_cast<char *>(entry.model_name),
                reinterpret_cast<const char *>(receive_mem + INQUIRY_VENDOR),
                INQUIRY_IDENTITY_SIZE);
        total_drive_found += 1;
    }
    gotoxy(xpos, ypos);
    printf(" ok.\n");
    return static_cast<int>(total_drive_found);
}

} // namespace cdrw
