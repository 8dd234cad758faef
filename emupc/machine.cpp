#include "machine.h"

#include <algorithm>

namespace emupc {

namespace {
// More deliveries than this in one go mean a request that never ends.
constexpr int kMaxDeliveriesAtOnce = 64;
} // namespace

Machine::Machine(const MachineConfig &config)
    : pic_(config.master_mask, config.slave_mask), memory_(kMemoryBytes, 0) {
    pic_.claim_ports(bus_);
    const std::array<uint16_t, 2> bases = {kPrimaryBase, kSecondaryBase};
    const std::array<int, 2> irqs = {kPrimaryIrq, kSecondaryIrq};
    for (size_t c = 0; c < channels_.size(); ++c) {
        channels_[c] = std::make_unique<IdeChannel>(
            bases[c], irqs[c], [this](int irq, bool level) { pic_.set_irq(irq, level); });
        channels_[c]->claim_ports(bus_);
        for (int unit = 0; unit < 2; ++unit) {
            const PositionConfig &position = config.positions[c * 2 + unit];
            switch (position.kind) {
            case DeviceKind::Cdrw:
                channels_[c]->attach(unit, std::make_unique<AtapiCdrw>(
                                               clock_, position.cdrw,
                                               std::make_unique<SettingsPlan>(position.cdrw)));
                break;
            case DeviceKind::Disk:
                channels_[c]->attach(unit, std::make_unique<AtaDisk>(clock_, position.disk));
                break;
            case DeviceKind::Empty:
                break;
            }
        }
    }
}

void Machine::record(TraceOp op, uint16_t port, uint16_t value) {
    if (trace_.active())
        trace_.record({clock_.now(), op, port, value});
}

uint8_t Machine::inb(uint16_t port) {
    const uint8_t value = bus_.read8(port);
    record(TraceOp::Inb, port, value);
    return value;
}

void Machine::outb(uint16_t port, uint8_t value) {
    activity_ = true;
    record(TraceOp::Outb, port, value);
    bus_.write8(port, value);
}

uint16_t Machine::inw(uint16_t port) {
    activity_ = true; // a data word moves a transfer on
    const uint16_t value = bus_.read16(port);
    record(TraceOp::Inw, port, value);
    return value;
}

void Machine::outw(uint16_t port, uint16_t value) {
    activity_ = true;
    record(TraceOp::Outw, port, value);
    bus_.write16(port, value);
}

void Machine::step() {
    clock_.advance_to(clock_.now() + kPortAccessMicros);
    deliver_interrupts();
}

void Machine::advance(Micros micros) {
    activity_ = true;
    const Micros target = clock_.now() + micros;
    deliver_interrupts();
    while (clock_.now() < target) {
        const std::optional<Micros> event = clock_.next_event();
        clock_.advance_to(event && *event < target ? std::max(*event, clock_.now()) : target);
        deliver_interrupts();
    }
}

bool Machine::take_activity() {
    const bool active = activity_;
    activity_ = false;
    return active;
}

void Machine::skip_to_next_tick_or_event() {
    Micros target = clock_.next_tick();
    if (const std::optional<Micros> event = clock_.next_event())
        target = std::min(target, std::max(*event, clock_.now()));
    clock_.advance_to(target);
    deliver_interrupts();
}

void Machine::set_vector(int number, Handler handler) {
    activity_ = true;
    vectors_.at(static_cast<size_t>(number)) = handler;
}

void Machine::call_handler(Handler handler) {
    if (!handler) {
        ++unhandled_;
        return;
    }
    const bool outer = in_handler_;
    in_handler_ = true;
    handler();
    in_handler_ = outer;
}

void Machine::deliver_interrupts() {
    if (in_handler_)
        return;
    for (int i = 0; i < kMaxDeliveriesAtOnce && pic_.interrupt_pending(); ++i) {
        const uint8_t vector = pic_.acknowledge();
        activity_ = true;
        ++delivered_;
        record(TraceOp::Int, vector, 0);
        call_handler(vectors_[vector]);
    }
}

uint32_t Machine::linear(uint16_t segment, uint16_t offset) {
    return ((static_cast<uint32_t>(segment) << 4) + offset) % kMemoryBytes;
}

uint8_t Machine::peek(uint16_t segment, uint16_t offset) const {
    return memory_[linear(segment, offset)];
}

void Machine::poke(uint16_t segment, uint16_t offset, uint8_t value) {
    uint8_t &cell = memory_[linear(segment, offset)];
    if (cell != value)
        activity_ = true; // rewriting the same value is still polling
    cell = value;
}

IdeDevice *Machine::device(int position) {
    if (position < 0 || position >= kPositions)
        return nullptr;
    return channels_[static_cast<size_t>(position / 2)]->device(position % 2);
}

AtapiCdrw *Machine::cdrw(int position) {
    return dynamic_cast<AtapiCdrw *>(device(position));
}

AtaDisk *Machine::disk(int position) {
    return dynamic_cast<AtaDisk *>(device(position));
}

} // namespace emupc
