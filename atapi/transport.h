// One ATAPI packet command in programmed I/O over the task-file registers:
// the IDE link's send_atapi_cmd (declared with the link, link.h) and its
// phases. The transfer state it consumes is the callers' and lives in the
// shared data.
#pragma once

#include "../ide/ide_regs.h"
#include "link.h"

namespace cdrw {

// Interrupt Reason values, always compared as a whole byte.
constexpr uint8_t REASON_DATA_OUT = 0; // the drive wants a block from the host
constexpr uint8_t REASON_PACKET = 1;   // the drive waits for the command packet
constexpr uint8_t REASON_DATA_IN = 2;  // a block is ready for the host
constexpr uint8_t REASON_COMPLETE = 3; // the status is final

int comen();
uint8_t GetTransferData();
uint8_t SendDataToDrive();
uint8_t GetStatus();

} // namespace cdrw
