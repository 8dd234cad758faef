// Hardware facts of the emulated PC: ports, register bits, commands and codes
// of the IDE channels, the ATAPI packet protocol and the 8259A pair.
#pragma once

#include <cstdint>

namespace emupc {

// --- IDE channels --------------------------------------------------------------

constexpr uint16_t kPrimaryBase = 0x1F0;
constexpr uint16_t kSecondaryBase = 0x170;
constexpr uint16_t kControlOffset = 0x206; // Alternate Status (r) / Device Control (w)
constexpr uint16_t kDriveAddressOffset = 0x207;
constexpr int kPrimaryIrq = 14;
constexpr int kSecondaryIrq = 15;

// Task-file register offsets from the channel's base port.
enum class Reg : uint16_t {
    Data = 0,        // 16 bits wide
    Error = 1,       // Error (r) / Features (w)
    SectorCount = 2, // ATAPI: Interrupt Reason (r)
    SectorNumber = 3,
    ByteCountLow = 4,  // ATA: Cylinder Low
    ByteCountHigh = 5, // ATA: Cylinder High
    DriveHead = 6,
    Status = 7, // Status (r) / Command (w)
};
constexpr int kTaskFileSize = 8;

constexpr uint8_t kStatusBsy = 0x80;
constexpr uint8_t kStatusDrdy = 0x40;
constexpr uint8_t kStatusDsc = 0x10;
constexpr uint8_t kStatusDrq = 0x08;
constexpr uint8_t kStatusErr = 0x01; // CHECK in ATAPI

constexpr uint8_t kErrorAbrt = 0x04;
// The error register after power-on or a reset: the device passed its self-test.
constexpr uint8_t kDiagnosticPassed = 0x01;

// Features of the PACKET command.
constexpr uint8_t kFeaturesDma = 0x01;
constexpr uint8_t kFeaturesOverlap = 0x02;

constexpr uint8_t kDriveHeadDev = 0x10; // 0 master, 1 slave
constexpr uint8_t kControlNien = 0x02;
constexpr uint8_t kControlSrst = 0x04;

// ATA commands.
constexpr uint8_t kCmdDeviceReset = 0x08;
constexpr uint8_t kCmdPacket = 0xA0;
constexpr uint8_t kCmdIdentify = 0xEC;

// Signatures in Sector Count, Sector Number, Cylinder Low/High after a reset.
constexpr uint8_t kAtapiSignatureLow = 0x14;
constexpr uint8_t kAtapiSignatureHigh = 0xEB;

// ATAPI Interrupt Reason: bit 0 CoD, bit 1 IO.
constexpr uint8_t kReasonDataOut = 0x00;
constexpr uint8_t kReasonPacket = 0x01;
constexpr uint8_t kReasonDataIn = 0x02;
constexpr uint8_t kReasonComplete = 0x03;

constexpr int kPacketBytes = 12;
// The largest data block: what a byte count limit of 0 or 0xFFFF means.
constexpr uint32_t kLargestBlock = 0xFFFE;

// --- SCSI / MMC --------------------------------------------------------------

constexpr uint8_t kOpTestUnitReady = 0x00;
constexpr uint8_t kOpRequestSense = 0x03;
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpStartStopUnit = 0x1B;
constexpr uint8_t kOpModeSelect10 = 0x55;
constexpr uint8_t kOpModeSense10 = 0x5A;

constexpr uint8_t kPageCapabilities = 0x2A;

enum class SenseKey : uint8_t {
    NoSense = 0,
    NotReady = 2,
    MediumError = 3,
    IllegalRequest = 5,
    UnitAttention = 6,
};

constexpr int kInquiryStandardLength = 36;
constexpr int kInquiryMaxLength = 96;
constexpr int kVendorWidth = 8;
constexpr int kProductWidth = 16;
constexpr int kRevisionWidth = 4;
constexpr int kRequestSenseLength = 18;
constexpr int kModeSenseMaxLength = 0xFFFF; // what the allocation length can ask

// --- Firmware download -------------------------------------------------------

constexpr int kFlashBytes = 262144;
constexpr int kBankBytes = 40960;
constexpr int kLastBankBytes = 16384;
constexpr int kFullBanks = 6;
constexpr uint8_t kLastBankNumber = 0xFF;

// --- 8259A pair ----------------------------------------------------------------

constexpr uint16_t kPicMasterCommand = 0x20;
constexpr uint16_t kPicMasterData = 0x21;
constexpr uint16_t kPicSlaveCommand = 0xA0;
constexpr uint16_t kPicSlaveData = 0xA1;
constexpr uint8_t kPicMasterBase = 0x08;
constexpr uint8_t kPicSlaveBase = 0x70;
constexpr int kPicCascadeLine = 2;
constexpr uint8_t kPicIcw1 = 0x10;
constexpr uint8_t kPicIcw1NeedIcw4 = 0x01;
constexpr uint8_t kPicIcw1Single = 0x02;
constexpr uint8_t kPicOcw3 = 0x08;
constexpr uint8_t kPicOcw3ReadRegister = 0x02;
constexpr uint8_t kPicOcw3ReadIsr = 0x01;
constexpr uint8_t kPicEoiNonSpecific = 0x20;
constexpr uint8_t kPicEoiSpecific = 0x60;
// As the BIOS leaves them: IRQ 0, 1, 2 and 6 open; IRQ 14 open, IRQ 15 closed.
constexpr uint8_t kPicMasterMaskAtBoot = 0xB8;
constexpr uint8_t kPicSlaveMaskAtBoot = 0x8E;

// --- Processor, memory and time --------------------------------------------------

constexpr int kVectorCount = 256;
constexpr uint32_t kMemoryBytes = 0x100000;
constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kBiosFixedDiskFlag = 0x008E;

constexpr uint64_t kPitHz = 1193182;
constexpr uint64_t kPitTickDivisor = 65536;
constexpr uint64_t kMicrosPerSecond = 1000000;
constexpr uint64_t kPortAccessMicros = 1;

constexpr uint8_t kOpenBus8 = 0xFF;
constexpr uint16_t kOpenBus16 = 0xFFFF;

} // namespace emupc
