#include "fuzz/harness/planned_drive.h"

#include "fuzz/harness/drive_checks.h"
#include "fuzz/harness/input_plan.h"

#include <memory>

namespace fuzz {

using emupc::Reg;

PlannedDrive::PlannedDrive(emupc::Clock &clock, Links links, const emupc::CdrwIdentity &identity)
    : AtapiCdrw(clock, identity, std::make_unique<InputPlan>(links.script)), links_(links),
      identity_(identity) {}

// Only what the drive takes or raises is an event: a command it ignores, or a
// data word outside a data phase, is the host's doing alone.
void PlannedDrive::command(uint8_t opcode) {
    const uint64_t ignored = ignored_commands();
    AtapiCdrw::command(opcode);
    if (ignored_commands() == ignored)
        links_.activity.note();
}

uint16_t PlannedDrive::read_data() {
    const uint64_t stray = stray_data();
    const uint16_t value = AtapiCdrw::read_data();
    if (stray_data() == stray)
        after_data();
    return value;
}

void PlannedDrive::write_data(uint16_t value) {
    const uint64_t stray = stray_data();
    AtapiCdrw::write_data(value);
    if (stray_data() == stray)
        after_data();
}

// An interrupt raised is an event whatever the drive is doing: the host may
// wait on a drive that only interrupts.
void PlannedDrive::on_interrupt_changed(bool request) {
    if (request)
        links_.activity.note();
}

void PlannedDrive::soft_reset() {
    links_.activity.note();
    AtapiCdrw::soft_reset();
}

void PlannedDrive::after_data() {
    links_.activity.note();
    if (packets().size() != packets_seen_) {
        packets_seen_ = packets().size();
        blocks_at_packet_ = blocks().size();
        check_packet(packets().back());
    }
    check_blocks_per_command(blocks().size() - blocks_at_packet_);
}

void PlannedDrive::check_packet(const emupc::Packet &packet) const {
    if (!is_upgrade(packet, identity_))
        return;
    check_bank_readable(bank_of(packet), links_.image);
    check_last_bank(links_, packet);
}

void PlannedDrive::on_status_read() {
    if (flash().programmings() != programmings_seen_ && !(status() & emupc::kStatusBsy))
        check_commit();
}

// The first look at the drive after a programming: a clean good completion
// tells the host that the flash was verified and kept. An error, a reset, a
// wrong reason or DRQ still set tells it no such thing, whatever the flash
// holds; a host that reports failure then is right.
void PlannedDrive::check_commit() {
    links_.upgrades.programmings +=
        static_cast<uint32_t>(flash().programmings() - programmings_seen_);
    programmings_seen_ = flash().programmings();
    if ((status() & (emupc::kStatusErr | emupc::kStatusDrq)) ||
        reg(Reg::SectorCount) != emupc::kReasonComplete)
        return;
    record_commit(links_.upgrades, flash_difference(flash().bytes(), links_.image));
}

} // namespace fuzz
