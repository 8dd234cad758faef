// Hardware facts of the IDE channels and the 8259A pair, as the utility
// drives them.
#pragma once

#include "../platform/platform.h"

namespace cdrw {

// Channel base ports and the Drive/Head values of the two drives on a channel.
constexpr uint16_t PRIMARY_BASE = 0x1F0;
constexpr uint16_t SECONDARY_BASE = 0x170;
constexpr uint8_t SELECT_MASTER = 0xA0;
constexpr uint8_t SELECT_SLAVE = 0xB0;

// Task-file register offsets from a channel's base port.
constexpr uint16_t REG_DATA = 0;              // 16-bit data
constexpr uint16_t REG_ERROR = 1;             // Error (r) / Features (w)
constexpr uint16_t REG_INT_REASON = 2;        // ATAPI Interrupt Reason (r)
constexpr uint16_t REG_BYTE_COUNT_LOW = 4;    // Byte Count Low
constexpr uint16_t REG_BYTE_COUNT_HIGH = 5;   // Byte Count High
constexpr uint16_t REG_DRIVE_HEAD = 6;        // Drive/Head (device select)
constexpr uint16_t REG_STATUS = 7;            // Status (r) / Command (w)
constexpr uint16_t REG_DRIVE_ADDRESS = 0x207; // Drive Address, never read

// Drive Address ports, by which the current channel is told apart.
constexpr uint16_t PRIMARY_DRIVE_ADDRESS = PRIMARY_BASE + REG_DRIVE_ADDRESS;
constexpr uint16_t SECONDARY_DRIVE_ADDRESS = SECONDARY_BASE + REG_DRIVE_ADDRESS;

// Status register bits.
constexpr uint8_t STATUS_BSY = 0x80;
constexpr uint8_t STATUS_DRQ = 0x08;
constexpr uint8_t STATUS_CHECK = 0x01;

// Features of the PACKET command: PIO, no overlap (bit 0 DMA, bit 1 OVL clear).
constexpr uint8_t FEATURES_PIO = 0x00;

// Commands.
constexpr uint8_t CMD_DEVICE_RESET = 0x08;
constexpr uint8_t CMD_PACKET = 0xA0;

// The ATAPI signature in the byte count registers after DEVICE RESET.
constexpr uint8_t SIGNATURE_BYTE_COUNT_LOW = 0x14;
constexpr uint8_t SIGNATURE_BYTE_COUNT_HIGH = 0xEB;

// The 8259A pair.
constexpr uint16_t PIC_MASTER_COMMAND = 0x20;
constexpr uint16_t PIC_MASTER_MASK = 0x21;
constexpr uint16_t PIC_SLAVE_COMMAND = 0xA0;
constexpr uint16_t PIC_SLAVE_MASK = 0xA1;
constexpr uint8_t PIC_NONSPECIFIC_EOI = 0x20;
constexpr uint8_t PIC_SPECIFIC_EOI_CASCADE = 0x62; // specific EOI of master input 2
constexpr uint8_t PIC_OCW3_READ_ISR = 0x0B;        // the command port then reads ISR
constexpr uint8_t PIC_OCW3_READ_IRR = 0x0A;        // the command port then reads IRR
constexpr uint8_t PIC_SLAVE_IRQ15_BIT = 0x80;      // slave input 7

// The IRQs of the two channels.
constexpr uint16_t PRIMARY_IRQ = 14;
constexpr uint16_t SECONDARY_IRQ = 15;

// BIOS data area: the fixed-disk interrupt flag, set by the BIOS IRQ 14 handler.
constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t BIOS_FIXED_DISK_FLAG = 0x008E;
constexpr uint8_t BIOS_FLAG_DONE = 0x80;

} // namespace cdrw
