/*
 * Runs the processor's side of the PC: port accesses go over the bus to the PIC pair and the IDE
 * channels, the channels raise IRQ lines into the PIC, and interrupts enter handlers through the
 * vector table. A caller takes step() before each single port access, while insw and outsw take it
 * themselves. in_handler_ keeps deliveries from nesting, inta_countdown_ holds an acknowledge
 * back, and activity_ tells the caller whether a loop did more than poll.
 */
#include "machine.h"

#include <algorithm>

namespace emupc {

namespace {
// More deliveries than this in one go mean a request that never ends.
constexpr int kMaxDeliveriesAtOnce = 64;

const char *const kPositionNames[kPositions] = {"primary master", "primary slave",
                                                "secondary master", "secondary slave"};
} // namespace

Machine::Machine(const MachineConfig &config)
    : pic_(config.master_mask, config.slave_mask), inta_delay_ops_(config.inta_delay_ops) {
    pic_.claim_ports(bus_);
    const std::array<uint16_t, 2> bases = {kPrimaryBase, kSecondaryBase};
    const std::array<int, 2> irqs = {kPrimaryIrq, kSecondaryIrq};
    for (size_t c = 0; c < channels_.size(); ++c) {
        // The callback captures this, so the machine must stay at one address for as long as its
        // channels live.
        channels_[c] = std::make_unique<IdeChannel>(
            bases[c], irqs[c], [this](int irq, bool level) { pic_.set_irq(irq, level); });
        channels_[c]->claim_ports(bus_);
        channels_[c]->set_float(config.bus_float);
        for (int unit = 0; unit < 2; ++unit) {
            // Two positions a channel: channel 1, unit 0 is position 2, the secondary master.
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
            if (IdeDevice *device = channels_[c]->device(unit))
                device->set_name(std::string("position ") + std::to_string(c * 2 + unit) + " (" +
                                 kPositionNames[c * 2 + unit] + ")");
        }
    }
    if (config.spurious_irq) {
        spurious_irq_ = *config.spurious_irq;
        // The event only sets a flag; deliver_interrupts enters the vector later, once no handler
        // is running.
        clock_.schedule(config.spurious_at_us, [this] { spurious_due_ = true; });
    }
}

void Machine::record(TraceOp op, uint16_t port, uint16_t value) {
    if (trace_.active())
        trace_.record({clock_.now(), op, port, value});
}

uint8_t Machine::inb(uint16_t port) {
    // A byte read leaves activity_ alone, since it counts as polling even when it reads Status and
    // so clears an interrupt request.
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

uint32_t Machine::quiet_room(uint32_t words) {
    // In each of these cases a step within the string could do more than move time, or the trace
    // needs an entry for every word, so 0 sends the string word by word.
    if (trace_.active() || in_handler_ || pic_.interrupt_pending() || inta_countdown_ ||
        spurious_due_)
        return 0;
    // The j-th access after this one comes at now + j * kPortAccessMicros;
    // an event due then would run in its step, so every access before it may go.
    if (const std::optional<Micros> event = clock_.next_event()) {
        const Micros ahead = *event - clock_.now();
        // Rounds up. With an event 5 microseconds ahead and 1 microsecond an access, 5 fit: the
        // one now and those 1 to 4 microseconds later. An event due now leaves no room.
        const Micros room = (ahead + kPortAccessMicros - 1) / kPortAccessMicros;
        return static_cast<uint32_t>(std::min<Micros>(words, room));
    }
    return words;
}

// Time for the accesses after the first, whose step has been taken.
void Machine::skip_quiet(uint32_t words) {
    activity_ = true;
    // Needs words of at least 1, or the subtraction wraps; both callers pass 2 or more.
    clock_.advance_to(clock_.now() + Micros{words - 1} * kPortAccessMicros);
}

void Machine::insw(uint16_t port, uint8_t *bytes, uint32_t words) {
    while (words > 0) {
        step();
        // The run is limited by time and by the device. The device leaves the word that ends a
        // block out of its count, so that word goes through inw with its side effects.
        const uint32_t quiet = std::min(quiet_room(words), bus_.quiet_reads16(port));
        if (quiet > 1) {
            skip_quiet(quiet);
            bus_.read16_quiet(port, bytes, quiet);
            bytes += 2 * quiet;
            words -= quiet;
            continue;
        }
        const uint16_t word = inw(port);
        // Low byte first: the word 0x1234 is stored as 0x34, 0x12.
        bytes[0] = static_cast<uint8_t>(word);
        bytes[1] = static_cast<uint8_t>(word >> 8);
        bytes += 2;
        --words;
    }
}

void Machine::outsw(uint16_t port, const uint8_t *bytes, uint32_t words) {
    while (words > 0) {
        step();
        // The same split as in insw: quiet words go in one call, and the word that ends a block
        // goes through outw.
        const uint32_t quiet = std::min(quiet_room(words), bus_.quiet_writes16(port));
        if (quiet > 1) {
            skip_quiet(quiet);
            bus_.write16_quiet(port, bytes, quiet);
            bytes += 2 * quiet;
            words -= quiet;
            continue;
        }
        outw(port, static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
        bytes += 2;
        --words;
    }
}

void Machine::step() {
    clock_.advance_to(clock_.now() + kPortAccessMicros);
    // Operations inside a handler do not count. The countdown stops at 0, which deliver_interrupts
    // takes as the moment to acknowledge.
    if (inta_countdown_ && *inta_countdown_ > 0 && !in_handler_)
        --*inta_countdown_;
    deliver_interrupts();
}

void Machine::advance(Micros micros) {
    activity_ = true;
    // The target is fixed before any handler runs, so time that handlers spend in step() counts
    // towards the pause.
    const Micros target = clock_.now() + micros;
    finish_inta();
    deliver_interrupts();
    while (clock_.now() < target) {
        const std::optional<Micros> event = clock_.next_event();
        // Stops at each event on the way instead of jumping to the target. An event already
        // overdue is taken at the current time, so the clock is never sent back.
        clock_.advance_to(event && *event < target ? std::max(*event, clock_.now()) : target);
        finish_inta();
        deliver_interrupts();
    }
}

bool Machine::take_activity() {
    // Reading clears the flag. It starts out true, so the first call reports activity.
    const bool active = activity_;
    activity_ = false;
    return active;
}

void Machine::skip_to_next_tick_or_event() {
    // The processor acknowledges a request it has seen within a few
    // instructions: a poll loop gets there long before the next tick.
    if (inta_countdown_) {
        finish_inta();
        deliver_interrupts();
        return;
    }
    // The nearer of tick and event wins, and an overdue event means no time passes.
    Micros target = clock_.next_tick();
    if (const std::optional<Micros> event = clock_.next_event())
        target = std::min(target, std::max(*event, clock_.now()));
    clock_.advance_to(target);
    finish_inta();
    deliver_interrupts();
}

void Machine::set_vector(int number, Handler handler) {
    activity_ = true;
    // at() throws std::out_of_range for a number outside 0 to 255.
    vectors_.at(static_cast<size_t>(number)) = handler;
}

void Machine::call_handler(Handler handler) {
    if (!handler) {
        ++unhandled_;
        return;
    }
    // The old value is restored, not false: after a call made from inside a handler the outer one
    // is still running, and deliveries must stay blocked.
    const bool outer = in_handler_;
    in_handler_ = true;
    handler();
    in_handler_ = outer;
}

// With an INTA delay the processor commits to an acknowledge when it sees
// INTR and performs it that many operations later, whatever the request has
// done meanwhile: one that fell gives the spurious vector.
void Machine::deliver_interrupts() {
    if (in_handler_)
        return;
    // When the limit is reached the rest stays pending for the next call.
    for (int i = 0; i < kMaxDeliveriesAtOnce; ++i) {
        // Goes ahead of ordinary requests and leaves a running countdown as it is.
        if (spurious_due_) {
            spurious_due_ = false;
            enter_vector(pic_.spurious(spurious_irq_));
            continue;
        }
        if (!inta_countdown_) {
            if (!pic_.interrupt_pending())
                return;
            // With a delay of 2, the step that sees the request sets 2, the next step makes it 1,
            // and the one after reaches 0 and acknowledges.
            if (inta_delay_ops_ > 0) {
                inta_countdown_ = inta_delay_ops_;
                pic_.hold_cascade();
                return;
            }
        } else if (*inta_countdown_ > 0) {
            return;
        }
        // Cleared before the handler runs, so the next request gets a full delay of its own.
        inta_countdown_.reset();
        enter_vector(pic_.acknowledge());
    }
}

void Machine::enter_vector(uint8_t vector) {
    activity_ = true;
    // Counts spurious interrupts and vectors without a handler too.
    ++delivered_;
    record(TraceOp::Int, vector, 0);
    call_handler(vectors_[vector]);
}

uint32_t Machine::linear(uint16_t segment, uint16_t offset) {
    // 0x0040:0x008E gives 0x0048E. 0xFFFF:0x0010 reaches 0x100000 and wraps to 0, which keeps the
    // page index within memory_.
    return ((static_cast<uint32_t>(segment) << 4) + offset) % kMemoryBytes;
}

uint8_t Machine::peek(uint16_t segment, uint16_t offset) const {
    const uint32_t address = linear(segment, offset);
    const std::unique_ptr<MemoryPage> &page = memory_[address / kPageBytes];
    return page ? (*page)[address % kPageBytes] : 0;
}

void Machine::poke(uint16_t segment, uint16_t offset, uint8_t value) {
    const uint32_t address = linear(segment, offset);
    std::unique_ptr<MemoryPage> &page = memory_[address / kPageBytes];
    if (!page) {
        if (value == 0)
            return; // as it was: a page not yet made reads as zeros
        // make_unique zeroes the page, so its other bytes go on reading as 0.
        page = std::make_unique<MemoryPage>();
    }
    uint8_t &cell = (*page)[address % kPageBytes];
    if (cell != value)
        activity_ = true; // rewriting the same value is still polling
    cell = value;
}

IdeDevice *Machine::device(int position) {
    if (position < 0 || position >= kPositions)
        return nullptr;
    // Position 3 is channel 1, unit 1.
    return channels_[static_cast<size_t>(position / 2)]->device(position % 2);
}

AtapiCdrw *Machine::cdrw(int position) {
    // Gives nullptr for a position out of range, an empty one and one that holds another kind of
    // device.
    return dynamic_cast<AtapiCdrw *>(device(position));
}

AtaDisk *Machine::disk(int position) {
    return dynamic_cast<AtaDisk *>(device(position));
}

} // namespace emupc
