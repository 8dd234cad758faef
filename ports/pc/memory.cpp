// The memory routines the compiler calls even in a freestanding build, and
// the BIOS data area as physical memory below 1 MiB.
#include "platform/platform.h"
#include "ports/pc/pc_cpu.h"
#include "ports/pc/pc_hardware.h"

extern "C" {

void *memcpy(void *destination, const void *source, size_t count) {
    auto *out = static_cast<unsigned char *>(destination);
    const auto *in = static_cast<const unsigned char *>(source);
    __asm__ volatile("rep movsb" : "+D"(out), "+S"(in), "+c"(count) : : "memory");
    return destination;
}

void *memmove(void *destination, const void *source, size_t count) {
    auto *out = static_cast<unsigned char *>(destination);
    const auto *in = static_cast<const unsigned char *>(source);
    if (out <= in || out >= in + count)
        return memcpy(destination, source, count);
    // Overlapping with the destination above: copy from the end backwards.
    out += count - 1;
    in += count - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(out), "+S"(in), "+c"(count) : : "memory");
    return destination;
}

void *memset(void *destination, int value, size_t count) {
    auto *out = static_cast<unsigned char *>(destination);
    __asm__ volatile("rep stosb" : "+D"(out), "+c"(count) : "a"(value) : "memory");
    return destination;
}

int memcmp(const void *a, const void *b, size_t count) {
    const auto *x = static_cast<const unsigned char *>(a);
    const auto *y = static_cast<const unsigned char *>(b);
    for (size_t i = 0; i < count; ++i) {
        if (x[i] != y[i])
            return x[i] - y[i];
    }
    return 0;
}

} // extern "C"

namespace platform {

// Real-mode addresses as the processor would form them; anything past the
// first megabyte (plus the wrap-around area) is no BIOS memory.
static volatile uint8_t *real_mode_byte(uint16_t segment, uint16_t offset) {
    const uint32_t address = static_cast<uint32_t>(segment) * 16u + offset;
    return address < pc::REAL_MODE_LIMIT ? pc::physical(address) : nullptr;
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
    volatile uint8_t *byte = real_mode_byte(segment, offset);
    return byte ? *byte : 0xFF;
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value) {
    volatile uint8_t *byte = real_mode_byte(segment, offset);
    if (byte)
        *byte = value;
}

} // namespace platform
