// One firmware bank sent as the vendor MODE SELECT (10).
#pragma once

#include "../platform/platform.h"

namespace cdrw {

constexpr uint8_t LAST_BANK_NUMBER = 0xFF;

extern uint8_t UPGRADE_PAGE[12];

uint8_t transfer_firmware(uint8_t bank_no, uint16_t checksum);

} // namespace cdrw
