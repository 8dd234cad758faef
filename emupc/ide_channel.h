// One IDE channel: the register block at its base port and the control
// block, a master and a slave that share it and answer by the drive-select
// bit, and the INTRQ line to the interrupt controller.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "ide_device.h"
#include "port_bus.h"

namespace emupc {

class IdeChannel : public PortDevice {
  public:
    // `irq_line` receives the INTRQ level whenever it may have changed.
    IdeChannel(uint16_t base, int irq, std::function<void(int, bool)> irq_line);

    void claim_ports(PortBus &bus);
    // What every register reads while the channel has no device: 0xFF with
    // no pull-down, 0x7F with the pull-down on DD7, 0x00 on some emulators.
    void set_float(uint8_t value) { float_ = value; }
    // Position 0 master, 1 slave; nullptr leaves it empty.
    void attach(int unit, std::unique_ptr<IdeDevice> device);
    IdeDevice *device(int unit) { return devices_[unit].get(); }

    uint8_t read8(uint16_t port) override;
    void write8(uint16_t port, uint8_t value) override;
    uint16_t read16(uint16_t port) override;
    void write16(uint16_t port, uint16_t value) override;
    uint32_t quiet_reads16(uint16_t port) override;
    uint32_t quiet_writes16(uint16_t port) override;
    void read16_quiet(uint16_t port, uint8_t *bytes, uint32_t words) override;
    void write16_quiet(uint16_t port, const uint8_t *bytes, uint32_t words) override;

    uint16_t base() const { return base_; }
    int selected_unit() const { return (drive_head_ & kDriveHeadDev) ? 1 : 0; }
    bool intrq() const { return intrq_; }

  private:
    IdeDevice *selected() { return devices_[selected_unit()].get(); }
    bool empty() const { return !devices_[0] && !devices_[1]; }
    void update_irq();

    uint16_t base_;
    int irq_;
    std::function<void(int, bool)> irq_line_;
    std::array<std::unique_ptr<IdeDevice>, 2> devices_;
    uint8_t float_ = kOpenBus8;
    uint8_t drive_head_ = 0;
    uint8_t control_ = 0;
    bool intrq_ = false;
};

} // namespace emupc
