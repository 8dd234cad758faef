// What a machine is made of: the four IDE positions with their devices'
// settings and the settings of their fault plans, and the interrupt
// controllers' start-up masks. The machine description file (machine_file.h)
// fills it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "fault_plan.h"
#include "hw.h"

namespace emupc {

enum class DeviceKind { Empty, Disk, Cdrw };

// How the drive announces that it wants the command packet.
enum class PacketPhase {
    Drq,            // DRQ only, no interrupt
    Interrupt,      // DRQ and the interrupt together
    InterruptFirst, // the interrupt, DRQ a little later; the packet is taken at once
};

// How many words the host must move for a block of an odd byte count.
enum class OddWords { Ceil, Floor };

std::array<uint8_t, 4> build_signature();

// What the drive is: its INQUIRY data, signature and flash, its timing and
// the shape of its transfers, all within the protocol.
struct CdrwIdentity {
    std::string vendor = "ATAPI   ";
    std::string product = "CD-R/RW         ";
    std::string revision = "AB2C";
    int inquiry_length = kInquiryStandardLength;
    uint8_t byte36 = ' ';
    uint8_t byte37 = ' ';
    // A copy of a real drive: its INQUIRY data and MODE SENSE (10) reply as
    // they came, in place of the fields above and of the built-in page.
    std::vector<uint8_t> inquiry_data;
    std::vector<uint8_t> mode_sense_data;
    std::array<uint8_t, 4> signature = build_signature();
    std::string flash_path; // empty: no file behind the flash
    double program_seconds = 25.0;
    // Behind a SCSI target that sizes a CDB by its operation code, a MODE
    // SELECT (10) arrives as bytes 0-9 only: the checksum's low byte, in
    // byte 10, is then not judged.
    bool ten_byte_cdb = false;

    // Timing, microseconds.
    Micros reset_us = 1000;
    Micros packet_us = 50;
    Micros command_us = 200;
    Micros block_us = 100;
    Micros data_out_first_us = 100;
    Micros complete_us = 50;

    // Transfer shape.
    int data_out_block = 0; // 0: the byte count limit
    int data_in_block = 0;  // 0: the byte count limit; else forced, limit or not
    OddWords odd_words = OddWords::Ceil;
    PacketPhase packet_phase = PacketPhase::Drq;
    Micros packet_drq_lag_us = 20;

    // Strictness of real drives.
    uint8_t busy_status = kStatusBsy; // what Status reads while BSY is set
    uint8_t features_at_start = 0;    // Features at power-on and after DEVICE RESET
    bool error_features_shared = false;
    std::optional<uint32_t> data_out_take; // bytes of a parameter list the drive asks for
    bool ignore_when_drq = true;           // a command written while DRQ is set is ignored
    // Any other command after bank 0 and before bank 0xFF ends the download
    // session; the next bank is then refused with a command sequence error.
    bool abort_on_intervening = false;
};

// A CD-RW position: the drive and the settings of its fault plan.
struct CdrwConfig : CdrwIdentity, CdrwFaults {};

struct DiskConfig {
    Micros reset_us = 1000;
};

struct PositionConfig {
    DeviceKind kind = DeviceKind::Empty;
    CdrwConfig cdrw;
    DiskConfig disk;
};

constexpr int kPositions = 4;

struct MachineConfig {
    std::array<PositionConfig, kPositions> positions;
    uint8_t master_mask = kPicMasterMaskAtBoot;
    uint8_t slave_mask = kPicSlaveMaskAtBoot;
    // What every register of a channel without devices reads.
    uint8_t bus_float = kOpenBus8;
    // Platform operations between INTR and the processor's acknowledge.
    int inta_delay_ops = 0;
    // One spurious vector (IRQ 7 or 15) at an emulated time.
    std::optional<int> spurious_irq;
    Micros spurious_at_us = 0;
};

// Disk at 0, the CD-RW drive at 1, 2 and 3 empty.
MachineConfig default_machine();

} // namespace emupc
