// The bare-metal platform's own operations, shared by its files: the
// processor's port and interrupt instructions and the set-up steps of start.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" void *memcpy(void *destination, const void *source, size_t count);

namespace pc {

inline uint8_t inb(uint16_t port) {
    uint8_t value;
    __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void outb(uint16_t port, uint8_t value) {
    __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

inline uint16_t inw(uint16_t port) {
    uint16_t value;
    __asm__ volatile("inw %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void outw(uint16_t port, uint16_t value) {
    __asm__ volatile("outw %0, %1" : : "a"(value), "Nd"(port));
}

inline uint32_t save_flags_and_disable() {
    uint32_t flags;
    __asm__ volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
    return flags;
}

inline void restore_flags(uint32_t flags) {
    __asm__ volatile("pushl %0\n\tpopfl" : : "r"(flags) : "memory", "cc");
}

inline void enable_interrupts() {
    __asm__ volatile("sti" : : : "memory");
}

[[noreturn]] inline void halt_forever() {
    for (;;)
        __asm__ volatile("cli\n\thlt" : : : "memory");
}

// A byte of physical memory below 1 MiB (our segments are flat).
inline volatile uint8_t *physical(uint32_t address) {
    return reinterpret_cast<volatile uint8_t *>(static_cast<uintptr_t>(address));
}

typedef void (*gate_handler)();

// cpu.cpp
void load_descriptor_tables();
void set_gate(int vector, gate_handler handler);
uint32_t gate_address(int vector);

// interrupts.cpp
void setup_interrupt_controllers();
void setup_timer();
uint32_t timer_ticks();

// console.cpp
void console_setup();
void console_flush();
// Writes straight to COM1 and the bottom screen row, whatever state the
// console is in: for faults that end the run.
void emergency_message(const char *text);

// keyboard input, filled by the IRQ 1 handler; -1 when empty
int keyboard_take();

// files.cpp
void files_setup(uint32_t multiboot_info);
int command_line_words(char **words, int capacity);

} // namespace pc
