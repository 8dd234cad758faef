// The processor's I/O port space: devices claim ports; an unclaimed port
// reads as an open bus and swallows writes, and both are counted.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace emupc {

class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual uint8_t read8(uint16_t port) = 0;
    virtual void write8(uint16_t port, uint8_t value) = 0;
    // Word access; devices without a 16-bit register see two byte accesses.
    virtual uint16_t read16(uint16_t port);
    virtual void write16(uint16_t port, uint16_t value);
    // Word accesses to `port` that may go in one call (IdeDevice::quiet_reads).
    virtual uint32_t quiet_reads16(uint16_t) { return 0; }
    virtual uint32_t quiet_writes16(uint16_t) { return 0; }
    virtual void read16_quiet(uint16_t, uint8_t *, uint32_t) {}
    virtual void write16_quiet(uint16_t, const uint8_t *, uint32_t) {}
};

class PortBus {
  public:
    void claim(uint16_t port, PortDevice &device) { devices_[port] = &device; }

    uint8_t read8(uint16_t port);
    void write8(uint16_t port, uint8_t value);
    uint16_t read16(uint16_t port);
    void write16(uint16_t port, uint16_t value);
    uint32_t quiet_reads16(uint16_t port);
    uint32_t quiet_writes16(uint16_t port);
    void read16_quiet(uint16_t port, uint8_t *bytes, uint32_t words);
    void write16_quiet(uint16_t port, const uint8_t *bytes, uint32_t words);

    uint64_t unclaimed_accesses() const { return unclaimed_; }

  private:
    PortDevice *find(uint16_t port);
    PortDevice *claimant(uint16_t port) const; // uncounted

    std::unordered_map<uint16_t, PortDevice *> devices_;
    uint64_t unclaimed_ = 0;
};

} // namespace emupc
