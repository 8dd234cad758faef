#include "ata_disk.h"

namespace emupc {

namespace {
constexpr uint8_t kDiskIdle = kStatusDrdy | kStatusDsc;
} // namespace

AtaDisk::AtaDisk(Clock &clock, const DiskConfig &config)
    : IdeDevice(clock), config_(config), timer_(clock) {
    // An ATA signature: sector count and number 1, cylinder 0.
    set_reg(Reg::SectorCount, 1);
    set_reg(Reg::SectorNumber, 1);
    status_ = kDiskIdle;
    error_ = kDiagnosticPassed;
}

void AtaDisk::command(uint8_t opcode) {
    ++commands_;
    if (status_ & kStatusBsy) {
        ++ignored_commands_;
        return;
    }
    // DEVICE RESET belongs to the packet feature set, which a disk lacks;
    // every command this model does not know is refused the same way.
    status_ = kStatusBsy;
    timer_.start(config_.reset_us, [this] { abort_command(); });
    (void)opcode;
}

void AtaDisk::abort_command() {
    error_ = kErrorAbrt;
    status_ = kDiskIdle | kStatusErr;
    set_interrupt(true);
}

void AtaDisk::soft_reset() {
    timer_.stop();
    set_interrupt(false);
    set_reg(Reg::SectorCount, 1);
    set_reg(Reg::SectorNumber, 1);
    set_reg(Reg::ByteCountLow, 0);
    set_reg(Reg::ByteCountHigh, 0);
    error_ = kDiagnosticPassed;
    status_ = kDiskIdle;
}

} // namespace emupc
