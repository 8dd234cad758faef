// The platform operations that reach the emulated PC.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "emupc/machine.h"
#include "platform/platform.h"
#include "ports/host/machine.h"
#include "ports/hosted/process.h"
#include "ports/hosted/terminal_console.h"

namespace host {

namespace {

// The real-time pacing of one installed machine.
class Pacer {
  public:
    void start(bool on) {
        on_ = on;
        origin_ = std::chrono::steady_clock::now();
    }
    // Sleeps while emulated time is ahead of the host's by more than a slice.
    void pace(emupc::Micros emulated) {
        if (!on_)
            return;
        const auto target = origin_ + std::chrono::microseconds(emulated);
        if (target - std::chrono::steady_clock::now() > kSlice)
            std::this_thread::sleep_until(target);
    }

  private:
    static constexpr std::chrono::milliseconds kSlice{2};
    bool on_ = false;
    std::chrono::steady_clock::time_point origin_;
};

struct HostState {
    std::unique_ptr<emupc::Machine> machine;
    bool quiet_reading = false; // the last clock reading followed nothing but polling
    Pacer pacer;
    bool realtime = false;
    exit_handler on_exit = nullptr;
};

HostState &state() {
    static HostState host_state;
    return host_state;
}

void pace_now() {
    if (state().machine)
        state().pacer.pace(state().machine->now());
}

// When nothing but polling happened since the last clock reading, time jumps
// to the next tick or device event: a poll loop sees the same states in the
// same ticks, only fewer times. Only a loop that has gone round once more
// without effect is known to poll: the first quiet reading may be a new wait
// starting right after the last one ended, which a real PC starts at once.
void skip_polling(emupc::Machine &pc) {
    const bool quiet = !pc.take_activity() && !pc.in_handler();
    if (quiet && state().quiet_reading) {
        pc.skip_to_next_tick_or_event();
        pc.take_activity(); // what the jump delivered counts as the poll's
    }
    state().quiet_reading = quiet;
}

} // namespace

void install_machine(std::unique_ptr<emupc::Machine> machine) {
    state().machine = std::move(machine);
    state().quiet_reading = false;
    if (state().machine)
        install_bios(*state().machine);
    state().pacer.start(state().realtime);
}

emupc::Machine &machine() {
    if (!state().machine) {
        std::fputs("cdrwflash: a platform operation ran before the emulated PC was installed\n",
                   stderr);
        std::abort();
    }
    return *state().machine;
}

bool has_machine() {
    return state().machine != nullptr;
}

void set_realtime(bool realtime) {
    state().realtime = realtime;
    state().pacer.start(realtime);
}

void set_exit_handler(exit_handler handler) {
    state().on_exit = handler;
}

void tick_operation() {
    machine().step();
    pace_now();
}

bool machine_finish() {
    if (!has_machine())
        return true;
    emupc::Machine &pc = machine();
    pc.finish();
    bool kept = true;
    if (!pc.trace().write_error().empty()) {
        std::fprintf(stderr, "cdrwflash: %s (CDRWFLASH_TRACE)\n", pc.trace().write_error().c_str());
        kept = false;
    }
    for (int position = 0; position < emupc::kPositions; ++position) {
        if (emupc::AtapiCdrw *drive = pc.cdrw(position)) {
            if (!drive->flash().write_error().empty()) {
                std::fprintf(stderr, "cdrwflash: flash of position %d: %s\n", position,
                             drive->flash().write_error().c_str());
                kept = false;
            }
        }
    }
    return kept;
}

} // namespace host

namespace platform {

uint8_t inportb(uint16_t port) {
    host::tick_operation();
    return host::machine().inb(port);
}

// A write can open a line or end an interrupt: what it lets through is taken
// at the instruction boundary right behind it, as a processor takes it.
void outportb(uint16_t port, uint8_t value) {
    host::tick_operation();
    host::machine().outb(port, value);
    host::machine().deliver_interrupts();
}

uint16_t inport(uint16_t port) {
    host::tick_operation();
    return host::machine().inw(port);
}

void outport(uint16_t port, uint16_t value) {
    host::tick_operation();
    host::machine().outw(port, value);
    host::machine().deliver_interrupts();
}

// Each word is its own platform operation, as in a loop of inport; the
// machine moves them in one go where nothing can come between them.
void insw(uint16_t port, uint8_t *buffer, uint32_t words) {
    host::machine().insw(port, buffer, words);
    host::pace_now();
}

void outsw(uint16_t port, const uint8_t *buffer, uint32_t words) {
    host::machine().outsw(port, buffer, words);
    host::pace_now();
}

isr_t getvect(int vector) {
    host::tick_operation();
    return host::machine().vector(vector & 0xFF);
}

void setvect(int vector, isr_t handler) {
    host::tick_operation();
    host::machine().set_vector(vector & 0xFF, handler);
}

isr_t isr_address(handler_entry entry) {
    return entry;
}

void chain_interrupt(isr_t handler) {
    host::tick_operation();
    host::machine().call_handler(handler);
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
    host::tick_operation();
    return host::machine().peek(segment, offset);
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value) {
    host::tick_operation();
    host::machine().poke(segment, offset, value);
}

int32_t clock() {
    host::tick_operation();
    host::skip_polling(host::machine());
    const int32_t ticks = host::machine().ticks();
    host::pace_now();
    return ticks;
}

void delay(unsigned milliseconds) {
    host::tick_operation();
    host::machine().advance(static_cast<emupc::Micros>(milliseconds) * 1000);
    host::pace_now();
}

void exit(int status) {
    const bool screen_kept = host::console_finish();
    const bool machine_kept = host::machine_finish();
    std::fflush(stdout);
    status = host::exit_status(status, screen_kept && machine_kept);
    if (host::exit_handler handler = host::state().on_exit)
        handler(status);
    std::exit(status);
}

} // namespace platform
