// The emulated PC: clock, port bus, the 8259A pair, the two IDE channels
// with their devices, low memory with the BIOS data area, the vector table
// and the processor's interrupt delivery, and the trace.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ata_disk.h"
#include "atapi_cdrw.h"
#include "clock.h"
#include "config.h"
#include "ide_channel.h"
#include "pic.h"
#include "port_bus.h"
#include "trace.h"

namespace emupc {

// A vector table entry: the entry of an interrupt handler, called with
// interrupts disabled.
using Handler = void (*)();

class Machine {
  public:
    explicit Machine(const MachineConfig &config);
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // The processor's port instructions; each is traced. Time is the
    // caller's: step() before each, as the host platform does.
    uint8_t inb(uint16_t port);
    void outb(uint16_t port, uint8_t value);
    uint16_t inw(uint16_t port);
    void outw(uint16_t port, uint16_t value);
    // A string of word accesses to one port (rep insw, rep outsw), each after
    // step(): the same times, events, interrupts and trace as a loop of
    // step() and inw() or outw(). Words that nothing can come between (no
    // event due, no trace, the device quiet) go to the device in one call.
    void insw(uint16_t port, uint8_t *bytes, uint32_t words);
    void outsw(uint16_t port, const uint8_t *bytes, uint32_t words);

    // One platform operation's worth of time; then, on the main line,
    // delivers pending interrupts.
    void step();
    // Lets `micros` pass with devices running and interrupts delivered when
    // they arrive (a pause of the main line).
    void advance(Micros micros);
    // The PC timer's tick count.
    int32_t ticks() const { return clock_.ticks(); }
    // Whether anything but polling happened since the last call: a port
    // write, a data word, a vector or memory change, an interrupt, a pause.
    bool take_activity();
    // Lets time run to the next tick or device event, whichever comes first,
    // delivering interrupts: where an idle poll loop gets to. A request the
    // processor has seen is acknowledged instead, with no time passing.
    void skip_to_next_tick_or_event();

    // Interrupts.
    Handler vector(int number) const { return vectors_.at(static_cast<size_t>(number)); }
    void set_vector(int number, Handler handler);
    // Runs a handler as the hardware would, in handler context.
    void call_handler(Handler handler);
    bool in_handler() const { return in_handler_; }
    void deliver_interrupts();

    // Real-mode memory (the vector table itself is kept apart).
    uint8_t peek(uint16_t segment, uint16_t offset) const;
    void poke(uint16_t segment, uint16_t offset, uint8_t value);

    Clock &clock() { return clock_; }
    Micros now() const { return clock_.now(); }
    Trace &trace() { return trace_; }
    PicPair &pic() { return pic_; }
    PortBus &bus() { return bus_; }
    IdeChannel &channel(int index) { return *channels_.at(static_cast<size_t>(index)); }
    // The device at position 0-3, or nullptr.
    IdeDevice *device(int position);
    AtapiCdrw *cdrw(int position);
    AtaDisk *disk(int position);

    uint64_t interrupts_delivered() const { return delivered_; }
    // Interrupts whose vector held no handler.
    uint64_t unhandled_interrupts() const { return unhandled_; }

    void finish() { trace_.flush(); }

  private:
    static uint32_t linear(uint16_t segment, uint16_t offset);
    void record(TraceOp op, uint16_t port, uint16_t value);
    void enter_vector(uint8_t vector);
    // A pause or a jump of time: the processor has acknowledged by then.
    void finish_inta() {
        if (inta_countdown_)
            inta_countdown_ = 0;
    }
    // Of `words` accesses, the first now, how many can pass before any event.
    uint32_t quiet_room(uint32_t words);
    void skip_quiet(uint32_t words);

    Clock clock_;
    Trace trace_;
    PortBus bus_;
    PicPair pic_;
    std::array<std::unique_ptr<IdeChannel>, 2> channels_;
    // Low memory in pages made when first written: a run touches a few bytes
    // of it, and a machine is made for every run of the fuzz targets.
    static constexpr uint32_t kPageBytes = 4096;
    using MemoryPage = std::array<uint8_t, kPageBytes>;
    std::array<std::unique_ptr<MemoryPage>, kMemoryBytes / kPageBytes> memory_{};
    std::array<Handler, kVectorCount> vectors_{};
    bool in_handler_ = false;
    bool activity_ = true;
    uint64_t delivered_ = 0;
    uint64_t unhandled_ = 0;
    int inta_delay_ops_ = 0;
    std::optional<int> inta_countdown_; // operations until a seen INTR is acknowledged
    int spurious_irq_ = 0;
    bool spurious_due_ = false;
};

} // namespace emupc
