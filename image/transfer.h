// One firmware bank sent as the vendor MODE SELECT (10).
#pragma once

#include "../platform/platform.h"
#include "upgrade_page.h"

namespace cdrw {

extern uint8_t UPGRADE_PAGE[12];

uint8_t transfer_firmware(uint8_t bank_no, uint16_t checksum);

} // namespace cdrw

namespace cdrw {

// The drive's refusal reasons: the sense key in the upper four bits of its
// error register.
constexpr uint8_t SENSE_KEY_MASK = 0xF0;
constexpr uint8_t REFUSED_FIRMWARE_RECEIVED = 0x20; // sense key 2
constexpr uint8_t REFUSED_FLASH_WRITTEN = 0x30;     // sense key 3

} // namespace cdrw
