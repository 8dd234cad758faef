// Ports, interrupt vectors, the BIOS data area, time and the end of the
// program, for MS-DOS in real mode.
#include "platform/platform.h"
#include "ports/common/word_strings.h"
#include "ports/dos/dos_runtime.h"

extern "C" {
void dos_interrupt_10(dos::Registers *registers);
void dos_interrupt_15(dos::Registers *registers);
void dos_interrupt_21(dos::Registers *registers);
void dos_chain_interrupt(uint32_t handler);
}

namespace dos {

uint16_t data_segment() {
    uint16_t segment;
    __asm__("movw %%ds, %0" : "=r"(segment));
    return segment;
}

uint16_t code_segment() {
    uint16_t segment;
    __asm__("movw %%cs, %0" : "=r"(segment));
    return segment;
}

void interrupt(uint8_t number, Registers &registers) {
    // The INT instruction encodes its number as an immediate operand, so a number known only at
    // run time has to select a gate. Other numbers issue no interrupt and leave the registers
    // unchanged; a new interrupt needs its own gate and case.
    switch (number) {
    case INT_VIDEO:
        dos_interrupt_10(&registers);
        break;
    case INT_SYSTEM:
        dos_interrupt_15(&registers);
        break;
    case INT_DOS:
        dos_interrupt_21(&registers);
        break;
    default:
        break;
    }
}

Registers registers_for(uint8_t ah, uint8_t al) {
    // Everything not set below starts at zero, flags included, so callers fill in only what their
    // function needs. For example, ah 0x25 with al 0x08 gives ax 0x2508.
    Registers registers{};
    registers.ax = static_cast<uint16_t>(ah << 8 | al);
    registers.ds = data_segment();
    registers.es = registers.ds;
    return registers;
}

uint8_t far_read8(uint16_t segment, uint16_t offset) {
    uint8_t value;
    // Goes through FS so that DS, ES and SS stay on our data segment. The address uses a full
    // 32-bit register, so the offset is widened first to make its upper half zero.
    __asm__ volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                     : "=q"(value)
                     : "r"(segment), "r"(static_cast<uint32_t>(offset))
                     : "memory");
    return value;
}

uint16_t far_read16(uint16_t segment, uint16_t offset) {
    uint16_t value;
    __asm__ volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
                     : "=r"(value)
                     : "r"(segment), "r"(static_cast<uint32_t>(offset))
                     : "memory");
    return value;
}

uint32_t far_read32(uint16_t segment, uint16_t offset) {
    uint32_t value;
    // volatile forces a fresh read on each call; the wait loop in delay depends on it, because the
    // timer interrupt changes the count behind the compiler's back.
    __asm__ volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0"
                     : "=r"(value)
                     : "r"(segment), "r"(static_cast<uint32_t>(offset))
                     : "memory");
    return value;
}

void far_write8(uint16_t segment, uint16_t offset, uint8_t value) {
    __asm__ volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                     :
                     : "r"(segment), "r"(static_cast<uint32_t>(offset)), "q"(value)
                     : "memory");
}

namespace {

// The tick count at start, and the days that have passed since: the BIOS
// count starts again from 0 at midnight.
uint32_t start_ticks;
// The previous reading, kept so that clock can notice the count falling back.
uint32_t last_ticks;
uint32_t midnights;

uint32_t bios_ticks() {
    return far_read32(BIOS_DATA_SEGMENT, BIOS_TICK_COUNT);
}

} // namespace

// Must run before the first clock call: with start_ticks still zero, clock would count from
// midnight instead of from the start of the run.
void clock_start() {
    start_ticks = last_ticks = bios_ticks();
    midnights = 0;
}

} // namespace dos

namespace platform {

using namespace dos;

uint8_t inportb(uint16_t port) {
    uint8_t value;
    // The "Nd" constraint lets a constant port up to 255 go into the instruction itself; other
    // ports go through DX.
    __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void outportb(uint16_t port, uint8_t value) {
    __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

uint16_t inport(uint16_t port) {
    uint16_t value;
    __asm__ volatile("inw %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void outport(uint16_t port, uint16_t value) {
    __asm__ volatile("outw %0, %1" : : "a"(value), "Nd"(port));
}

// The same word accesses as the transport's loops always made, so that the
// bus sees nothing new.
void insw(uint16_t port, uint8_t *buffer, uint32_t words) {
    // Counts words, not bytes: the buffer must hold 2 * words bytes.
    insw_by_words(port, buffer, words);
}

void outsw(uint16_t port, const uint8_t *buffer, uint32_t words) {
    outsw_by_words(port, buffer, words);
}

isr_t getvect(int vector) {
    Registers r = registers_for(DOS_GET_VECTOR, static_cast<uint8_t>(vector));
    interrupt(INT_DOS, r);
    // DOS returns the vector in ES:BX. An isr_t holds the segment in its high half and the offset
    // in its low half, so F000:1234 becomes 0xF0001234.
    return static_cast<isr_t>(r.es) << 16 | r.bx;
}

void setvect(int vector, isr_t handler) {
    Registers r = registers_for(DOS_SET_VECTOR, static_cast<uint8_t>(vector));
    // DOS takes the new handler in DS:DX, so the default data segment from registers_for is
    // replaced for this call.
    r.ds = static_cast<uint16_t>(handler >> 16);
    r.dx = static_cast<uint16_t>(handler);
    interrupt(INT_DOS, r);
}

isr_t isr_address(handler_entry entry) {
    // A function pointer here is just an offset within the code segment; CS supplies the other
    // half of the far address.
    const uint16_t offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry));
    return static_cast<isr_t>(code_segment()) << 16 | offset;
}

void chain_interrupt(isr_t handler) {
    dos_chain_interrupt(handler);
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
    return far_read8(segment, offset);
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value) {
    far_write8(segment, offset, value);
}

int32_t clock() {
    const uint32_t now = bios_ticks();
    // A smaller count than last time means midnight has passed. One fall adds one day, so calls
    // must come less than a day apart for none to be missed.
    if (now < last_ticks)
        midnights += 1;
    last_ticks = now;
    // With start_ticks 0x180000, one midnight and now 0x50, this gives 0x50 + 0x1800B0 - 0x180000
    // = 0x100, or 256 ticks.
    return static_cast<int32_t>(now + midnights * TICKS_PER_DAY - start_ticks);
}

// The BIOS wait (INT 15h, function 86h) counts microseconds; a BIOS without
// it sets the carry flag, and the tick count serves instead, rounded up to
// whole ticks so that no pause comes out shorter than asked.
void delay(unsigned milliseconds) {
    // The wait takes its count in CX:DX: 500 ms is 500000, or 0x7A120, giving CX 0x0007 and DX
    // 0xA120. The product fits in 32 bits up to 4294967 ms.
    const uint32_t microseconds = static_cast<uint32_t>(milliseconds) * 1000u;
    Registers r = registers_for(SYSTEM_WAIT);
    r.cx = static_cast<uint16_t>(microseconds >> 16);
    r.dx = static_cast<uint16_t>(microseconds);
    interrupt(INT_SYSTEM, r);
    if ((r.flags & FLAG_CARRY) == 0)
        return;
    // 18.2 ticks per second is 182 per 10000 ms, and adding 9999 rounds up: 100 ms gives 28199 /
    // 10000 = 2 ticks, and 1 ms gives 1.
    const int32_t ticks = static_cast<int32_t>((milliseconds * 182u + 9999u) / 10000u);
    // Waits on clock rather than the raw BIOS count, so the end stays reachable when midnight
    // resets that count during the pause.
    const int32_t end = clock() + ticks;
    while (clock() < end) {
    }
}

void exit(int status) {
    // Only the low 8 bits of the status reach DOS, in AL.
    Registers r = registers_for(DOS_EXIT, static_cast<uint8_t>(status));
    interrupt(INT_DOS, r);
    // Keeps control from ever returning to the caller, even if the DOS call came back.
    for (;;) {
    }
}

} // namespace platform

// What the compiler calls for block copies and fills.
extern "C" {

void *memcpy(void *destination, const void *source, size_t count) {
    unsigned char *out = static_cast<unsigned char *>(destination);
    const unsigned char *in = static_cast<const unsigned char *>(source);
    // Copies upwards one byte at a time, so overlapping ranges belong to memmove.
    for (size_t i = 0; i < count; ++i)
        out[i] = in[i];
    return destination;
}

void *memmove(void *destination, const void *source, size_t count) {
    unsigned char *out = static_cast<unsigned char *>(destination);
    const unsigned char *in = static_cast<const unsigned char *>(source);
    // With the destination below the source, copying upwards reads each byte before it is
    // overwritten. Otherwise the copy runs from the end: moving "abc" up by one place must store c
    // first, or a would be repeated.
    if (out < in) {
        for (size_t i = 0; i < count; ++i)
            out[i] = in[i];
    } else {
        // i runs from count down to 1 and is used as i - 1, because an unsigned index cannot drop
        // below zero to end the loop.
        for (size_t i = count; i > 0; --i)
            out[i - 1] = in[i - 1];
    }
    return destination;
}

void *memset(void *destination, int value, size_t count) {
    unsigned char *out = static_cast<unsigned char *>(destination);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<unsigned char>(value);
    return destination;
}

int memcmp(const void *a, const void *b, size_t count) {
    const unsigned char *x = static_cast<const unsigned char *>(a);
    const unsigned char *y = static_cast<const unsigned char *>(b);
    for (size_t i = 0; i < count; ++i) {
        // Compared as unsigned bytes, so 0x80 ranks above 0x7F; the first difference decides the
        // sign, and a count of 0 compares equal.
        if (x[i] != y[i])
            return x[i] - y[i];
    }
    return 0;
}
}
