// The upgrade sequence: detection and listing, the operator dialogue, the
// download of the seven banks with the checksum gate before the last one, and
// the one exit procedure.
#include "sequence.h"

#include "../atapi/catalogue.h"
#include "../atapi/link.h"
#include "../discovery/discovery.h"
#include "../image/container.h"
#include "../image/transfer.h"
#include "../shared/progress.h"
#include "startup.h"

namespace cdrw {

using namespace platform;

int total_drives_found;
int upgrade_drives;
int driveid;

uint32_t readsize;
uint32_t transfersize;
const uint8_t *zov_cdrom_label = reinterpret_cast<const uint8_t *>("ATAPI   CD-R/RW");

constexpr size_t LABEL_LENGTH = 15;
constexpr int LAST_PART = BANKS - 1;

// Console attributes of the outcome.
constexpr int ATTR_FAILURE = 4;         // red
constexpr int ATTR_POWER_WARNING = 138; // light green, blinking
constexpr int ATTR_SUCCESS = 10;        // light green

// The operator's answer: only its first character and its number matter.
// The buffer holds one character more than an answer may have, so that a
// longer word shows as filling it and is refused, not cut into another number.
constexpr unsigned ANSWER_LENGTH = 15;
constexpr unsigned ANSWER_SIZE = ANSWER_LENGTH + 2;

static bool is_listed(const Drives &drive) {
    return strncmp(reinterpret_cast<const char *>(drive.model_name),
                   reinterpret_cast<const char *>(zov_cdrom_label), LABEL_LENGTH) == 0;
}

// An identification starting with four blanks fits every drive. Otherwise the
// first, second and fourth characters must equal the drive's revision and the
// third may not be above it, all compared upper-cased.
static bool image_fits(const uint8_t *fv) {
    if (AGID[0] == ' ' && AGID[1] == ' ' && AGID[2] == ' ' && AGID[3] == ' ')
        return true;
    uint8_t id[4];
    uint8_t version[4];
    for (int i = 0; i < 4; ++i) {
        id[i] = static_cast<uint8_t>(toupper(AGID[i]));
        version[i] = static_cast<uint8_t>(toupper(fv[i]));
    }
    return id[0] == version[0] && id[1] == version[1] && id[3] == version[3] && id[2] <= version[2];
}

// The expected checksum from the four hexadecimal characters of CHKSUM.
static uint16_t expected_checksum() {
    uint16_t checksum_def = 0;
    for (int i = 0; i < 4; ++i) {
        const int u = toupper(CHKSUM[i]);
        // Below '@' a digit counts from '0', from there on a letter from 'A' as
        // 10, so "G" counts as 16; a character that is neither wraps modulo 256.
        const uint8_t digit = static_cast<uint8_t>(u < '@' ? u - '0' : u - ('A' - 10));
        checksum_def = static_cast<uint16_t>(checksum_def * 16 + digit);
    }
    return checksum_def;
}

void endproc() {
    link_close();
    close(rfd);
    exit(0);
}

void detect_and_list() {
    printf("%s", link_detection_line());
    total_drives_found = find_drives();
    if (total_drives_found == 0) {
        printf("No CDRW drive are detected.\n");
        endproc();
    }
    printf("Total %d drives detected but only the following drives can be upgraded.\n",
           total_drives_found);
    upgrade_drives = 0;
    for (int i = 0; i < total_drives_found; ++i) {
        if (!is_listed(found_drive[i]))
            continue;
        printf("Drive %d : ", i);
        printf("%s, firmware version:%s\n",
               reinterpret_cast<const char *>(found_drive[i].model_name),
               reinterpret_cast<const char *>(found_drive[i].firmware_version));
        upgrade_drives += 1;
        driveid = i;
    }
    if (upgrade_drives == 0) {
        printf("No CDRW drives can be upgraded.\n");
        endproc();
    }
}

// Asks which listed drive to upgrade. Returns false when the answer is
// refused and the pass ends. The end of the input counts as quitting: there
// is no operator left to answer.
static bool choose_drive() {
    // Zeroed, so the character behind the longest answer is set only by a
    // longer word.
    char ans[ANSWER_SIZE] = {};
    printf("Which drive do you want to upgrade (q: quit) ?");
    if (scanf(" %s", ans, ANSWER_SIZE) == EOF_INPUT)
        endproc();
    if (ans[0] == 'q' || ans[0] == 'Q')
        endproc();
    // Range-checked before narrowing, so a huge number is not taken for a
    // small one.
    const long number = atol(ans);
    if (ans[ANSWER_LENGTH] != '\0' || number < 0 || number > 3) {
        printf("Error drive number select\n");
        return false;
    }
    driveid = static_cast<int>(number);
    if (!image_fits(found_drive[driveid].firmware_version)) {
        printf("This firmware version can not be updated.\n");
        return false;
    }
    if (driveid >= total_drives_found || !is_listed(found_drive[driveid])) {
        printf("Error drive number select\n");
        return false;
    }
    return true;
}

static void fail_bank_transfer() {
    textcolor(ATTR_FAILURE);
    cprintf("\r\n");
    link_explain();
    switch (errorcode & SENSE_KEY_MASK) {
    case REFUSED_FIRMWARE_RECEIVED:
        cprintf("The firmware received is not correct.\r\n");
        break;
    case REFUSED_FLASH_WRITTEN:
        cprintf("The firmware written in flash memory is not correct.\r\n");
        break;
    default:
        break;
    }
    cprintf("New firmware upgrade fail.\r\n");
    printf("Please restart your computer.\n");
    endproc();
}

// A failed or short read, or a failed seek, is a read failure: the buffer
// would go out holding another bank's bytes.
static void read_bank(unsigned part) {
    const bool seek_failed =
        samefile == 1 && lseek(rfd, static_cast<int32_t>(data_address[part]), SEEK_FROM_START) < 0;
    if (seek_failed ||
        (readsize != 0 && read(rfd, receive_mem, readsize) != static_cast<int32_t>(readsize))) {
        printf("Read file error\n");
        endproc();
    }
}

// Reads, sums and sends the seven banks; the last goes only when the whole
// image's checksum matches the expected one.
static void download(uint16_t checksum_def) {
    uint32_t remainfilesize = filesize;
    uint16_t checksum = 0;
    for (uint8_t part = 0; part <= LAST_PART; ++part) {
        if (link_before_bank() != 1)
            endproc();
        transfersize = readsize = part == LAST_PART ? LAST_BANK_SIZE : BANK_SIZE;
        if (remainfilesize < readsize) {
            readsize = remainfilesize;
            pad_bank(receive_mem, readsize, transfersize);
        }
        read_bank(part);
        checksum = cal_checksum(receive_mem, static_cast<uint16_t>(readsize), checksum);

        uint8_t bank_no = part;
        if (part == LAST_PART) {
            gotoxy(xpos, ypos);
            printf(" ok.\n");
            if (checksum != checksum_def) {
                textcolor(ATTR_FAILURE);
                cprintf("The firmware check sum is not correct.\n\r");
                printf("New firmware upgrade fail.\n");
                printf("Please restart your computer.\n");
                endproc();
            }
            printf("firmware check sum : %04X\n", checksum);
            textcolor(ATTR_POWER_WARNING);
            cprintf("Please don't turn off the power.\r\n");
            printf("upgrading firmware.. (need about 30 secs)");
            ShowStatics(1);
            bank_no = LAST_BANK_NUMBER;
        }
        if (transfer_firmware(bank_no, checksum) == 0)
            fail_bank_transfer();
        remainfilesize = remainfilesize > transfersize ? remainfilesize - transfersize : 0;
    }
}

void dialogue_pass() {
    if (upgrade_drives > 1) {
        if (!choose_drive())
            return;
    } else if (!image_fits(found_drive[driveid].firmware_version)) {
        printf("This firmware version can not be updated.\n");
        return;
    }

    lseek(rfd, 0, SEEK_FROM_START);
    const unsigned p = found_drive[driveid].drive_num;
    if (link_select(p) != 1)
        endproc();

    if (portknown == 1) {
        link_hook();
        if (Dispatch(OP_INQUIRY, 1) != 1) {
            link_explain();
            printf("No CDRW detected on this port.\n");
            endproc();
        }
        printf("Transfering firmware...\n");
    }
    Dispatch(OP_MODE_SENSE_10, 1);

    const uint16_t checksum_def = expected_checksum();
    printf("downloading firmware");
    ShowStatics(1);
    const float starttime = link_seconds();

    download(checksum_def);

    gotoxy(xpos, ypos);
    printf(" ok.\n");
    textcolor(ATTR_SUCCESS);
    cprintf("New firmware upgrade successfully.\r\n");
    const float endtime = link_seconds();
    printf("Elapsed time spent:%f sec\n", static_cast<double>(endtime - starttime));
    printf("Please restart your computer.\n");
}

} // namespace cdrw
