// The PC's hardware as the bare-metal platform layer reaches it: ports,
// controller commands, fixed memory areas. Each fact is named once here.
#pragma once

#include <stdint.h>

namespace pc {

// --- Segments of our flat GDT ---------------------------------------------------
constexpr uint16_t CODE_SELECTOR = 0x08;
constexpr uint16_t DATA_SELECTOR = 0x10;

// --- Interrupt descriptor table -----------------------------------------------
constexpr int VECTOR_COUNT = 256;
constexpr int EXCEPTION_COUNT = 32;
constexpr uint8_t GATE_INTERRUPT_32 = 0x8E; // present, ring 0, 32-bit interrupt gate

// --- 8259A pair -----------------------------------------------------------------
constexpr uint16_t PIC_MASTER_COMMAND = 0x20;
constexpr uint16_t PIC_MASTER_DATA = 0x21; // mask register after set-up
constexpr uint16_t PIC_SLAVE_COMMAND = 0xA0;
constexpr uint16_t PIC_SLAVE_DATA = 0xA1;
constexpr uint8_t PIC_ICW1_INIT_ICW4 = 0x11; // edge triggered, cascade, ICW4 follows
constexpr uint8_t PIC_ICW3_MASTER_SLAVE_ON_IRQ2 = 0x04;
constexpr uint8_t PIC_ICW4_8086 = 0x01;
constexpr uint8_t PIC_OCW2_NONSPECIFIC_EOI = 0x20;
constexpr uint8_t PIC_OCW3_READ_ISR = 0x0B;
constexpr uint8_t PIC_OCW3_READ_IRR = 0x0A;
constexpr int PIC_CASCADE_IRQ = 2;
// Where the processor's exception vectors end, the master's inputs begin.
constexpr uint8_t MASTER_VECTOR_BASE = 0x20;
// Where the BIOS put the slave; the utility's vectors 0x76 and 0x77 live here.
constexpr uint8_t SLAVE_VECTOR_BASE = 0x70;
// The masks a PC BIOS (SeaBIOS) hands over: timer, keyboard, cascade and
// floppy open on the master; real-time clock, mouse, FPU and IRQ 15 closed
// and IRQ 14 open on the slave.
constexpr uint8_t BIOS_MASTER_MASK = 0xB8;
constexpr uint8_t BIOS_SLAVE_MASK = 0x8E;

constexpr int SLAVE_FIRST_IRQ = 8;
constexpr int IRQ_TIMER = 0;
constexpr int IRQ_KEYBOARD = 1;
constexpr int IRQ_PRIMARY_IDE = 14;
constexpr int IRQ_SECONDARY_IDE = 15;

// --- 8253/8254 timer ------------------------------------------------------------
constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_CHANNEL2 = 0x42;
constexpr uint16_t PIT_COMMAND = 0x43;
constexpr uint8_t PIT_CH0_LOHI_MODE2 = 0x34; // channel 0, low then high byte, rate generator
constexpr uint8_t PIT_CH2_LOHI_MODE0 = 0xB0; // channel 2, low then high byte, one-shot count
constexpr uint32_t PIT_HZ = 1193182;
constexpr uint32_t PIT_DEFAULT_DIVISOR = 65536; // written as 0: 18.2 ticks per second
constexpr uint16_t SYSTEM_CONTROL_B = 0x61;
constexpr uint8_t SCB_TIMER2_GATE = 0x01;
constexpr uint8_t SCB_SPEAKER_DATA = 0x02;
constexpr uint8_t SCB_TIMER2_OUT = 0x20;

// --- BIOS data area -------------------------------------------------------------
constexpr uint32_t BDA_FIXED_DISK_FLAG = 0x48E; // 0x40:0x8E
constexpr uint8_t BIOS_DISK_INTERRUPT_SEEN = 0xFF;
// Real-mode memory that peekb/pokeb may reach.
constexpr uint32_t REAL_MODE_LIMIT = 0x100000;

// --- 16550 UART on COM1 ---------------------------------------------------------
constexpr uint16_t COM1 = 0x3F8;
constexpr uint16_t UART_DATA = 0; // receive / transmit; divisor low with DLAB
constexpr uint16_t UART_IER = 1;  // interrupt enable; divisor high with DLAB
constexpr uint16_t UART_FCR = 2;  // FIFO control
constexpr uint16_t UART_LCR = 3;  // line control
constexpr uint16_t UART_MCR = 4;  // modem control
constexpr uint16_t UART_LSR = 5;  // line status
constexpr uint8_t UART_LCR_DLAB = 0x80;
constexpr uint8_t UART_LCR_8N1 = 0x03;
constexpr uint8_t UART_FCR_ENABLE_CLEAR = 0x07;
constexpr uint8_t UART_MCR_DTR_RTS = 0x03;
constexpr uint8_t UART_LSR_DATA_READY = 0x01;
constexpr uint8_t UART_LSR_THR_EMPTY = 0x20;
constexpr uint16_t UART_DIVISOR_115200 = 1;

// --- 8042 keyboard controller ---------------------------------------------------
constexpr uint16_t KBD_DATA = 0x60;
constexpr uint16_t KBD_STATUS = 0x64;
constexpr uint8_t KBD_STATUS_OUTPUT_FULL = 0x01;

// --- VGA text mode --------------------------------------------------------------
constexpr uint32_t VGA_TEXT_BUFFER = 0xB8000;
constexpr uint16_t CRTC_INDEX = 0x3D4;
constexpr uint16_t CRTC_DATA = 0x3D5;
constexpr uint8_t CRTC_CURSOR_START = 0x0A;
constexpr uint8_t CRTC_CURSOR_END = 0x0B;
constexpr uint8_t CRTC_CURSOR_HIGH = 0x0E;
constexpr uint8_t CRTC_CURSOR_LOW = 0x0F;
// An underline cursor: the two bottom scan lines of a 16-line cell.
constexpr uint8_t CURSOR_FIRST_SCAN_LINE = 14;
constexpr uint8_t CURSOR_LAST_SCAN_LINE = 15;

// --- QEMU's isa-debug-exit ------------------------------------------------------
constexpr uint16_t DEBUG_EXIT_PORT = 0xF4;

// --- Multiboot (version 1) ------------------------------------------------------
constexpr uint32_t MULTIBOOT_BOOT_MAGIC = 0x2BADB002;
constexpr uint32_t MULTIBOOT_INFO_CMDLINE = 1u << 2;
constexpr uint32_t MULTIBOOT_INFO_MODS = 1u << 3;

} // namespace pc
