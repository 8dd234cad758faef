// String port I/O as a loop of single word accesses, for the platforms whose
// processor runs it itself: the same bus cycles as rep insw and rep outsw,
// each word low byte first.
#pragma once

#include "platform/platform.h"

namespace platform {

inline void insw_by_words(uint16_t port, uint8_t *buffer, uint32_t words) {
    for (; words > 0; --words, buffer += 2) {
        const uint16_t word = inport(port);
        buffer[0] = static_cast<uint8_t>(word);
        buffer[1] = static_cast<uint8_t>(word >> 8);
    }
}

inline void outsw_by_words(uint16_t port, const uint8_t *buffer, uint32_t words) {
    for (; words > 0; --words, buffer += 2)
        outport(port, static_cast<uint16_t>(buffer[0] | buffer[1] << 8));
}

} // namespace platform
