// The firmware image in its two containers: the bank search over the
// utility's own executable, and the running checksum.
#pragma once

#include "../platform/platform.h"

namespace cdrw {

constexpr int BANKS = 7;
constexpr uint32_t IMAGE_SIZE = 262144;
constexpr uint32_t BANK_SIZE = 40960;      // banks 0 to 5
constexpr uint32_t LAST_BANK_SIZE = 16384; // bank 6
constexpr uint32_t MARKER_BLOCK_SIZE = 30;
constexpr uint32_t ID_BLOCK_SIZE = 9;
constexpr uint32_t CHUNK_SIZE = 40960; // the bank search reads this much at once

// The marker text; the copy the bank search compares with lies behind the
// last bank of the image (see the SEG modules).
extern const char ZOV_MARKER_TEXT[19];

extern uint32_t data_address[BANKS];
extern uint32_t AGID_ptr;

void FindEntryPoint();
// Whether the first marker block in rfd carries the mark the build gives
// its generated sample image; reads rfd from its start and leaves it there.
// Touches nothing but the file.
bool image_is_sample();
uint16_t cal_checksum(const uint8_t *mem, uint16_t totalsize, uint16_t checksum);
// Zeros mem[from] to mem[to - 1]: what a bank sends behind the end of a
// short image.
void pad_bank(uint8_t *mem, uint32_t from, uint32_t to);

} // namespace cdrw
