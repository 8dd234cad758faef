// One ATAPI packet command in programmed I/O, and the transfer state shared
// with the callers that prepare it.
#pragma once

#include "../ide/ide_regs.h"

namespace cdrw {

// Interrupt Reason values, always compared as a whole byte.
constexpr uint8_t REASON_DATA_OUT = 0; // the drive wants a block from the host
constexpr uint8_t REASON_PACKET = 1;   // the drive waits for the command packet
constexpr uint8_t REASON_DATA_IN = 2;  // a block is ready for the host
constexpr uint8_t REASON_COMPLETE = 3; // the status is final

// Data phases, in the coding of cur_io_type.
constexpr unsigned IO_NONE = 0;
constexpr unsigned IO_DATA_IN = 1;
constexpr unsigned IO_DATA_OUT = 2;

constexpr int PACKET_SIZE = 12;
constexpr uint32_t RECEIVE_MEM_SIZE = 40960;

extern uint8_t com[PACKET_SIZE];
extern unsigned cur_io_type;
extern uint32_t byte_count_save;
extern uint8_t receive_mem[RECEIVE_MEM_SIZE];
extern uint8_t errorcode;

int send_atapi_cmd();
int comen();
uint8_t GetTransferData();
uint8_t SendDataToDrive();
uint8_t GetStatus();

} // namespace cdrw
