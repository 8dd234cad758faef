/*
 * Routes each port access of one IDE channel to the device chosen by the drive-select bit, and
 * merges the devices' interrupt requests into one line. Commands and data go to the selected
 * device alone, while the other task-file writes reach both. Most accesses end in update_irq(),
 * since a read, a write or a change of selection can each alter the line. The bulk transfers skip
 * it and depend on the caller having asked for the quiet word count first.
 */
#include "ide_channel.h"

namespace emupc {

IdeChannel::IdeChannel(uint16_t base, int irq, std::function<void(int, bool)> irq_line)
    : base_(base), irq_(irq), irq_line_(std::move(irq_line)) {}

// With base 0x1F0 this claims 0x1F0 to 0x1F7, then 0x3F6 and 0x3F7.
void IdeChannel::claim_ports(PortBus &bus) {
    for (uint16_t offset = 0; offset < kTaskFileSize; ++offset)
        bus.claim(static_cast<uint16_t>(base_ + offset), *this);
    bus.claim(static_cast<uint16_t>(base_ + kControlOffset), *this);
    bus.claim(static_cast<uint16_t>(base_ + kDriveAddressOffset), *this);
}

void IdeChannel::attach(int unit, std::unique_ptr<IdeDevice> device) {
    devices_[unit] = std::move(device);
    // The device reports its own interrupt changes through this callback, so one raised by a timed
    // event reaches the line without a port access.
    if (devices_[unit])
        devices_[unit]->connect([this] { update_irq(); });
    // Replacing or removing the selected device may take away the request that held the line up.
    update_irq();
}

uint8_t IdeChannel::read8(uint16_t port) {
    if (empty())
        return float_; // no device drives the bus
    const uint16_t offset = static_cast<uint16_t>(port - base_);
    IdeDevice *device = selected();
    uint8_t value = 0;
    if (offset == kControlOffset) {
        value = device ? device->alternate_status() : 0;
    } else if (offset == kDriveAddressOffset) {
        value = kOpenBus8;
    } else if (offset == static_cast<uint16_t>(Reg::Data)) {
        // A byte read of the data port still takes a whole word from the device; the high byte is
        // dropped.
        value = static_cast<uint8_t>(read16(port));
    } else if (device) {
        value = device->read_register(static_cast<Reg>(offset));
    } else if (offset == static_cast<uint16_t>(Reg::DriveHead)) {
        value = drive_head_;
    } else if (offset != static_cast<uint16_t>(Reg::Status)) {
        // The present device answers for an absent one: Status reads 0.
        const IdeDevice &present = *devices_[1 - selected_unit()];
        // The plain accessors are used here because read_register() could run the present device's
        // read hooks or clear its interrupt. Error has an accessor of its own, as it is not kept
        // in regs_.
        value = offset == static_cast<uint16_t>(Reg::Error) ? present.error()
                                                            : present.reg(static_cast<Reg>(offset));
    }
    update_irq();
    return value;
}

void IdeChannel::write8(uint16_t port, uint8_t value) {
    const uint16_t offset = static_cast<uint16_t>(port - base_);
    if (offset == kControlOffset) {
        // Only a change of SRST from 0 to 1 resets the devices; writing 1 again while it is set
        // does nothing more.
        const bool reset = (value & kControlSrst) && !(control_ & kControlSrst);
        control_ = value;
        if (reset) {
            for (auto &device : devices_)
                if (device)
                    device->soft_reset();
        }
        update_irq();
        return;
    }
    if (offset == kDriveAddressOffset)
        return;
    if (offset == static_cast<uint16_t>(Reg::Data)) {
        write16(port, value);
        return;
    }
    const Reg reg = static_cast<Reg>(offset);
    if (reg == Reg::DriveHead)
        drive_head_ = value;
    if (reg == Reg::Status) {
        if (IdeDevice *device = selected())
            device->command(value);
    } else {
        for (auto &device : devices_)
            if (device)
                device->write_register(reg, value);
    }
    update_irq();
}

uint16_t IdeChannel::read16(uint16_t port) {
    if (port != base_)
        return static_cast<uint16_t>(read8(port) | read8(static_cast<uint16_t>(port + 1)) << 8);
    if (empty())
        return static_cast<uint16_t>(float_ | float_ << 8);
    IdeDevice *device = selected();
    const uint16_t value = device ? device->read_data() : kOpenBus16;
    update_irq();
    return value;
}

void IdeChannel::write16(uint16_t port, uint16_t value) {
    if (port != base_) {
        PortDevice::write16(port, value);
        return;
    }
    if (IdeDevice *device = selected())
        device->write_data(value);
    update_irq();
}

// Zero for any port but the data port, and for an absent device, sends the caller back to single
// word accesses.
uint32_t IdeChannel::quiet_reads16(uint16_t port) {
    IdeDevice *device = selected();
    return port == base_ && device ? device->quiet_reads() : 0;
}

uint32_t IdeChannel::quiet_writes16(uint16_t port) {
    IdeDevice *device = selected();
    return port == base_ && device ? device->quiet_writes() : 0;
}

// Needs a selected device: call only after quiet_reads16() gave a count above zero.
void IdeChannel::read16_quiet(uint16_t, uint8_t *bytes, uint32_t words) {
    selected()->read_quiet(bytes, words);
}

void IdeChannel::write16_quiet(uint16_t, const uint8_t *bytes, uint32_t words) {
    selected()->write_quiet(bytes, words);
}

void IdeChannel::update_irq() {
    IdeDevice *device = selected();
    // nIEN masks the line but leaves the device's request pending, so clearing the bit later
    // raises the line at once.
    const bool level = device && device->interrupt_request() && !(control_ & kControlNien);
    if (level == intrq_)
        return;
    intrq_ = level;
    irq_line_(irq_, level);
}

} // namespace emupc
