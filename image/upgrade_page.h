// The vendor MODE SELECT (10) that carries one bank: where its fields sit,
// and how a packet is known as a bank, and as the last one.
#pragma once

#include "../platform/platform.h"

namespace cdrw {

// Byte offsets in the packet.
constexpr int PAGE_SIGNATURE = 2; // four bytes: the vendor upgrade signature
constexpr int PAGE_BANK = 6;
constexpr int PAGE_LENGTH_MSB = 7;
constexpr int PAGE_LENGTH_LSB = 8;
constexpr int PAGE_CHECKSUM_MSB = 9;
constexpr int PAGE_CHECKSUM_LSB = 10;

// The bank number of the last bank, whose command returns only once the
// drive has programmed its flash.
constexpr uint8_t LAST_BANK_NUMBER = 0xFF;

// True when the 12-byte `packet` is the upgrade MODE SELECT (10): its
// opcode, and the vendor signature in the signature bytes.
bool is_bank_packet(const uint8_t *packet);
// True when `packet` is the upgrade MODE SELECT carrying the last bank.
bool is_last_bank_packet(const uint8_t *packet);

} // namespace cdrw
