// The catalogue of ATAPI commands with their default packets, and the
// dispatch of a command by its operation code.
#pragma once

#include "link.h"

namespace cdrw {

typedef struct tagCmdAttr {
    uint8_t cmdno;    // operation code, the key of the row
    unsigned offset;  // position of the length field in the packet
    unsigned lenbyte; // width of the length field
    unsigned io;      // data phase, coded as cur_io_type
    char name[30];
    const uint8_t *cmd; // unused
    const uint8_t *len; // unused
} CMDATTR;

typedef struct tagAtapiCmd {
    uint8_t byte_count;         // bytes the command transfers
    uint8_t field[PACKET_SIZE]; // the default packet; field[0] is the key
    const uint8_t *cmd_no;      // unused
} ATAPICMD;

constexpr int CATALOGUE_ROWS = 30;

// Operation codes the utility issues.
constexpr uint8_t OP_TEST_UNIT_READY = 0x00;
constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_MODE_SELECT_10 = 0x55;
constexpr uint8_t OP_MODE_SENSE_10 = 0x5A;

extern const CMDATTR cmdattr[CATALOGUE_ROWS];
extern const ATAPICMD atapi_cmd[CATALOGUE_ROWS];
extern int new_cmd_no;
extern char com_name[30];

uint8_t Dispatch(uint8_t cmd_code, uint8_t ds);
uint8_t SetDefaultPacket(uint8_t cmd_code);
void ReadCmmdInfo(uint8_t cmd_code);

} // namespace cdrw
