// The catalogue of ATAPI commands: their data phases and names, and the
// default packets of those the utility can send by operation code alone.
#include "catalogue.h"

#include "upgrade_signature.h"

namespace cdrw {

using namespace platform;

// clang-format off
const CMDATTR cmdattr[CATALOGUE_ROWS] = {
    // cmdno offset lenbyte io          name
    {0x12, 4, 1, IO_DATA_IN,  "INQUIRY",          nullptr, nullptr},
    {0x5A, 7, 2, IO_DATA_IN,  "MODE SENSE",       nullptr, nullptr},
    {0x55, 7, 2, IO_DATA_OUT, "MODE SELECT",      nullptr, nullptr},
    {0x00, 0, 0, IO_NONE,     "TEST UNIT READY",  nullptr, nullptr},
    {0x03, 4, 1, IO_DATA_IN,  "REQUEST SENSE",    nullptr, nullptr},
    {0x1B, 0, 0, IO_NONE,     "EJECT",            nullptr, nullptr},
    {0x47, 0, 0, IO_NONE,     "PLAY MSF",         nullptr, nullptr},
    {0x45, 0, 0, IO_NONE,     "PLAY 10",          nullptr, nullptr},
    {0xA5, 0, 0, IO_NONE,     "PLAY 12",          nullptr, nullptr},
    {0xB4, 0, 0, IO_NONE,     "PLAY CD",          nullptr, nullptr},
    {0x4B, 0, 0, IO_NONE,     "PAUSE",            nullptr, nullptr},
    {0x1E, 0, 0, IO_NONE,     "PAUSE",            nullptr, nullptr},
    {0x43, 7, 2, IO_DATA_IN,  "READ TOC",         nullptr, nullptr},
    {0x28, 7, 2, IO_DATA_IN,  "READ 10",          nullptr, nullptr},
    {0x25, 0, 0, IO_DATA_IN,  "READ CD CAPACITY", nullptr, nullptr},
    {0xBE, 6, 3, IO_DATA_IN,  "READ CD",          nullptr, nullptr},
    {0xB9, 7, 2, IO_DATA_IN,  "READ CD MSF",      nullptr, nullptr},
    {0x44, 7, 2, IO_DATA_IN,  "READ HEADER",      nullptr, nullptr},
    {0x42, 7, 2, IO_DATA_IN,  "READ SUB-CHANNEL", nullptr, nullptr},
    {0xBA, 0, 0, IO_NONE,     "SCAN",             nullptr, nullptr},
    {0x2B, 0, 0, IO_NONE,     "SEEK",             nullptr, nullptr},
    {0xBB, 0, 0, IO_NONE,     "SET_CDROM_SPEED",  nullptr, nullptr},
    {0x4E, 0, 0, IO_NONE,     "STOP",             nullptr, nullptr},
    {0xBB, 0, 0, IO_NONE,     "SET_CDROM_SPEED",  nullptr, nullptr},
    // rows 24 to 29 are empty
};
// clang-format on

constexpr uint8_t S0 = UPGRADE_SIGNATURE[0];
// The bytes get single names so that the MODE SELECT row of atapi_cmd can list them among its
// constants; this one lands in field[3].
constexpr uint8_t S1 = UPGRADE_SIGNATURE[1];
constexpr uint8_t S2 = UPGRADE_SIGNATURE[2];
constexpr uint8_t S3 = UPGRADE_SIGNATURE[3];

// clang-format off
const ATAPICMD atapi_cmd[CATALOGUE_ROWS] = {
    // byte_count  field
    {38, {0x12, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    {24, {0x5A, 0x00, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00}, nullptr},
    {0, {0x55, 0x00, S0, S1, S2, S3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    {0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    {20, {0x03, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    {0, {0x1B, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    {0, {0x1B, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    {221, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, nullptr},
    // rows 8 to 29 are empty
};
// clang-format on

int new_cmd_no = 8;
// As large as CMDATTR::name, so the unchecked strcpy in ReadCmmdInfo fits for every row.
char com_name[30];

// The MODE SELECT parameter list length, most significant byte first.
constexpr int MODE_SELECT_LENGTH_MSB = 7;
constexpr int MODE_SELECT_LENGTH_LSB = 8;

// Copies the first row whose field[0] matches into com and returns 1; without a match it returns 0
// and leaves com and byte_count_save alone. Row order matters: of the two 0x1B rows the one with
// 0x02 in byte 4 is taken, and 0x00 stops at its own row before the zeroed empty ones.
uint8_t SetDefaultPacket(uint8_t cmd_code) {
    for (const ATAPICMD &row : atapi_cmd) {
        if (row.field[0] != cmd_code)
            continue;
        // Reloaded for each default packet, because GetTransferData lowers it to the bytes
        // received when a drive sends less.
        byte_count_save = row.byte_count;
        for (int i = 0; i < PACKET_SIZE; ++i)
            com[i] = row.field[i];
        // The MODE SELECT row carries no length of its own, so it is taken from memsize, which
        // identify_image must have set by then.
        if (cmd_code == OP_MODE_SELECT_10 && byte_count_save == 0) {
            byte_count_save = memsize;
            // With memsize 40960 (0xA000), byte 7 becomes 0xA0 and byte 8 becomes 0x00.
            com[MODE_SELECT_LENGTH_MSB] = static_cast<uint8_t>(memsize >> 8);
            com[MODE_SELECT_LENGTH_LSB] = static_cast<uint8_t>(memsize);
        }
        return 1;
    }
    return 0;
}

// Linear search by operation code; the first match wins, which is harmless for 0xBB as its two
// rows are equal. A code without a row keeps the cur_io_type and com_name of the previous command.
void ReadCmmdInfo(uint8_t cmd_code) {
    for (const CMDATTR &row : cmdattr) {
        if (row.cmdno == cmd_code) {
            cur_io_type = row.io;
            strcpy(com_name, row.name);
            return;
        }
    }
}

// With ds other than 1 the caller must have filled com and byte_count_save, and cmd_code must
// agree with com[0], since it then only selects the data phase. After a 0, errorcode is fresh only
// if the failure came from completion_check; a timeout leaves the older value.
uint8_t Dispatch(uint8_t cmd_code, uint8_t ds) {
    if (ds == 1 && SetDefaultPacket(cmd_code) == 0) {
        printf("Cann't find default setting\n");
        return 0;
    }
    // Must come before the send, which switches on cur_io_type to choose the data phase.
    ReadCmmdInfo(cmd_code);
    return send_atapi_cmd() == 1 ? 1 : 0;
}

} // namespace cdrw
