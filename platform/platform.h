// The operations the utility needs from the machine it runs on.
//
// This is the only header the logic (shared/, ide/, atapi/, discovery/,
// image/, control/) includes from outside them. Each port implements these
// operations in its own folder below ports/ (the host program on its
// emulated PC, the bare-metal PC, MS-DOS), with what the ports share
// (ports/common/, ports/hosted/). The programs whose system carries the
// packets (ports/linux/, ports/windows/) get them from the pass-through core
// (ports/passthrough/), which also replaces the IDE link (atapi/link.h); the
// port operations and vectors are then never called. Only freestanding
// compiler headers are used here, so the same logic files build with no C
// library.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace platform {

// --- I/O ports ---------------------------------------------------------------

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
uint16_t inport(uint16_t port);
void outport(uint16_t port, uint16_t value);
// `words` 16-bit words between one port and memory, as rep insw and rep
// outsw move them: the bus cycles of a loop of inport or outport, each word
// carrying the byte at the lower address in bits 0 to 7.
void insw(uint16_t port, uint8_t *buffer, uint32_t words);
void outsw(uint16_t port, const uint8_t *buffer, uint32_t words);

// --- Interrupt vectors and handlers ------------------------------------------
//
// An `isr_t` is what a vector of the interrupt vector table holds: the entry
// of a handler. Handlers are defined with PLATFORM_INTERRUPT_HANDLER, whose
// entry preserves every register of the interrupted code, runs the body with
// interrupts disabled (as the processor enters a handler) and returns with an
// interrupt return.

#if defined(CDRW_PLATFORM_DOS)
typedef uint32_t isr_t; // real-mode far pointer: segment << 16 | offset
#else
typedef void (*isr_t)();
#endif

typedef void (*handler_entry)();

isr_t getvect(int vector);
void setvect(int vector, isr_t handler);
// The vector value under which one of our own handlers is installed.
isr_t isr_address(handler_entry entry);
// Calls a handler as the hardware would (flags pushed); it returns here.
// Only for use inside a handler body, to pass the interrupt on.
void chain_interrupt(isr_t handler);

#define PLATFORM_INTERRUPT_HANDLER_DECL(name) extern "C" void name()

#if defined(CDRW_PLATFORM_HOST)
// The emulated processor calls the entry with interrupts disabled and
// preserves the main line's state itself; the entry only runs the body.
#define PLATFORM_ISR_ENTRY(name, body)                                                             \
    extern "C" void name() {                                                                       \
        body();                                                                                    \
    }
#else
// Defined by the port's folder: an assembly entry that saves the
// interrupted code's registers, makes the globals reachable, calls the body
// and returns with an interrupt return.
#include "platform_isr_entry.h"
#endif

// Defines the handler `name`; the body of the handler follows the macro.
#define PLATFORM_INTERRUPT_HANDLER(name)                                                           \
    extern "C" void name##_body() __attribute__((used));                                           \
    PLATFORM_ISR_ENTRY(name, name##_body)                                                          \
    extern "C" void name##_body()

// --- BIOS data area ----------------------------------------------------------

uint8_t peekb(uint16_t segment, uint16_t offset);
void pokeb(uint16_t segment, uint16_t offset, uint8_t value);

// --- Time --------------------------------------------------------------------

// Ticks of the PC timer since program start, 18.2 per second.
int32_t clock();
void delay(unsigned milliseconds);

// --- The program ---------------------------------------------------------------

// Whether the drives this program talks to may be real ones. Only the
// emulated PC's program says no; every other program may reach a real drive
// and so must never send the build's sample image to one.
bool reaches_real_drives();

// --- Files -------------------------------------------------------------------

constexpr int OPEN_READ = 0x0001;
constexpr int OPEN_BINARY = 0x8000; // no line-end or end-of-file translation
constexpr int SEEK_FROM_START = 0;

// A path may use backslashes as DOS writes it. Returns a handle, or -1.
int open(const char *path, int access);
// Returns the number of bytes delivered (0 at the end of the file), or -1.
int32_t read(int handle, void *buffer, uint32_t count);
// Returns the new position, or -1.
int32_t lseek(int handle, int32_t offset, int whence);
// Returns the length of the file in bytes, an unsigned 32-bit quantity; 0
// when the handle names no open file.
uint32_t filelength(int handle);
int close(int handle);
[[noreturn]] void exit(int status);

// --- Console -----------------------------------------------------------------
//
// An 80x25 text screen of character and attribute cells; the cursor is
// counted from column 1 and row 1.

constexpr int EOF_INPUT = -1;

void clrscr();
// Standard output in the normal attribute; "\n" ends a line.
int printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Reads one word after leading white space. The format is "%s" or " %s".
// The whole word is consumed; its first word_size - 1 characters are kept,
// zero-terminated. Returns 1, or EOF_INPUT at the end of the input.
int scanf(const char *format, char *word, unsigned word_size);
// Straight to the screen in the attribute last set by textcolor: "\n" only
// moves down, "\r" only returns.
int cprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void textcolor(int attribute);
void gotoxy(int column, int row);
int wherex();
int wherey();

// --- Strings and conversions -------------------------------------------------

char *strcpy(char *destination, const char *source);
char *strncpy(char *destination, const char *source, size_t count);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t count);
char *strrchr(const char *text, int character);
long atol(const char *text);
int toupper(int character);

} // namespace platform
