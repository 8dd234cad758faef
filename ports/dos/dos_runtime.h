// What the DOS runtime files share: the software-interrupt gate into DOS and
// the BIOS, far memory access, and the layout facts of the PC and DOS.
#pragma once

#include <stdint.h>

namespace dos {

// Registers handed to and back from a software interrupt. The segment
// registers default to our data segment, so that DS:DX and ES:BX address
// our own buffers.
struct Registers {
    uint16_t ax, bx, cx, dx, si, di, ds, es, flags;
};
static_assert(sizeof(Registers) == 18, "the gate in dos_start.S reads these offsets");

constexpr uint16_t FLAG_CARRY = 0x0001;

// Software interrupts used.
constexpr uint8_t INT_VIDEO = 0x10;
constexpr uint8_t INT_SYSTEM = 0x15;
constexpr uint8_t INT_DOS = 0x21;

// DOS functions (AH of INT 21h).
constexpr uint8_t DOS_SET_VECTOR = 0x25;
constexpr uint8_t DOS_GET_VECTOR = 0x35;
constexpr uint8_t DOS_OPEN = 0x3D;
constexpr uint8_t DOS_CLOSE = 0x3E;
constexpr uint8_t DOS_READ = 0x3F;
constexpr uint8_t DOS_WRITE = 0x40;
constexpr uint8_t DOS_SEEK = 0x42;
constexpr uint8_t DOS_EXIT = 0x4C;
constexpr uint8_t DOS_OPEN_READ_ONLY = 0x00;
constexpr uint16_t STDIN_HANDLE = 0;
constexpr uint16_t STDOUT_HANDLE = 1;

// BIOS video functions (AH of INT 10h) and system functions (INT 15h).
constexpr uint8_t VIDEO_SET_CURSOR = 0x02;
constexpr uint8_t VIDEO_GET_CURSOR = 0x03;
constexpr uint8_t VIDEO_SCROLL_UP = 0x06;
constexpr uint8_t VIDEO_WRITE_CELL = 0x09;
constexpr uint8_t VIDEO_TELETYPE = 0x0E;
constexpr uint8_t SYSTEM_WAIT = 0x86;

// BIOS data area.
constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t BIOS_SCREEN_COLUMNS = 0x004A;  // word
constexpr uint16_t BIOS_ACTIVE_PAGE = 0x0062;     // byte
constexpr uint16_t BIOS_TICK_COUNT = 0x006C;      // dword, 18.2 per second
constexpr uint16_t BIOS_SCREEN_LAST_ROW = 0x0084; // byte, EGA and later
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;      // the count starts again at midnight

// Program segment prefix.
constexpr uint16_t PSP_ENVIRONMENT = 0x002C; // word: segment of the environment
constexpr uint16_t PSP_TAIL_LENGTH = 0x0080; // byte
constexpr uint16_t PSP_TAIL = 0x0081;        // the command line after the name, CR-terminated

// Our data segment (DS = ES = SS for the whole run).
uint16_t data_segment();
uint16_t code_segment();

void interrupt(uint8_t number, Registers &registers);
Registers registers_for(uint8_t ah, uint8_t al = 0);
inline uint8_t high(uint16_t value) {
    return static_cast<uint8_t>(value >> 8);
}
inline uint8_t low(uint16_t value) {
    return static_cast<uint8_t>(value);
}

uint8_t far_read8(uint16_t segment, uint16_t offset);
uint16_t far_read16(uint16_t segment, uint16_t offset);
// One instruction, so a timer interrupt cannot split the two halves.
uint32_t far_read32(uint16_t segment, uint16_t offset);
void far_write8(uint16_t segment, uint16_t offset, uint8_t value);

// Start of the run: what clock counts from.
void clock_start();
// Restores the marker text before the bank search can look for it.
void marker_text_restore();

} // namespace dos
