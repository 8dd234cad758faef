/*
 * Routes port accesses to the device that claimed the port, with byte-pair defaults for devices
 * that lack word registers. Ordinary accesses look the device up through find, which counts
 * misses; the quiet calls use claimant, so probing for a bulk transfer leaves the count unchanged.
 */
#include "port_bus.h"

#include "hw.h"

namespace emupc {

uint16_t PortDevice::read16(uint16_t port) {
    const uint8_t low = read8(port);
    // The low byte is read in its own statement to fix the order of device side effects; 0x34 then
    // 0x12 gives 0x1234.
    return static_cast<uint16_t>(low | read8(static_cast<uint16_t>(port + 1)) << 8);
}

void PortDevice::write16(uint16_t port, uint16_t value) {
    write8(port, static_cast<uint8_t>(value));
    write8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

PortDevice *PortBus::find(uint16_t port) {
    auto it = devices_.find(port);
    if (it != devices_.end())
        return it->second;
    ++unclaimed_;
    return nullptr;
}

PortDevice *PortBus::claimant(uint16_t port) const {
    auto it = devices_.find(port);
    return it != devices_.end() ? it->second : nullptr;
}

uint32_t PortBus::quiet_reads16(uint16_t port) {
    PortDevice *device = claimant(port);
    return device ? device->quiet_reads16(port) : 0;
}

uint32_t PortBus::quiet_writes16(uint16_t port) {
    PortDevice *device = claimant(port);
    return device ? device->quiet_writes16(port) : 0;
}

void PortBus::read16_quiet(uint16_t port, uint8_t *bytes, uint32_t words) {
    // The port must be claimed; a nonzero quiet_reads16 for it shows that it is.
    claimant(port)->read16_quiet(port, bytes, words);
}

void PortBus::write16_quiet(uint16_t port, const uint8_t *bytes, uint32_t words) {
    claimant(port)->write16_quiet(port, bytes, words);
}

uint8_t PortBus::read8(uint16_t port) {
    PortDevice *device = find(port);
    return device ? device->read8(port) : kOpenBus8;
}

void PortBus::write8(uint16_t port, uint8_t value) {
    if (PortDevice *device = find(port))
        device->write8(port, value);
}

uint16_t PortBus::read16(uint16_t port) {
    // Only the first port is looked up, so its device handles both bytes, and a miss counts once.
    PortDevice *device = find(port);
    return device ? device->read16(port) : kOpenBus16;
}

void PortBus::write16(uint16_t port, uint16_t value) {
    if (PortDevice *device = find(port))
        device->write16(port, value);
}

} // namespace emupc
