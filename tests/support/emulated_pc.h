// A test fixture that runs the utility's logic in-process on a fresh
// emulated PC: the machine installed behind the host platform, its trace kept
// in memory, a blank console, and the logic's globals as they stand at
// program start. For any test group that links cdrw_host and
// cdrw_logic_reset.
#pragma once

#include "atapi/catalogue.h"
#include "atapi/transport.h"
#include "control/startup.h"
#include "emupc/machine.h"
#include "ide/irq.h"
#include "ide/taskfile.h"
#include "ports/common/console.h"
#include "ports/host/machine.h"
#include "ports/hosted/terminal_console_setup.h"
#include "shared/progress.h"
#include "tests/support/logic_reset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cdrwtest {

using emupc::TraceEvent;
using emupc::TraceOp;

// The interrupt controller masks tests start from unless they say otherwise:
// both IDE lines open, so every closing by the utility shows.
constexpr uint8_t OPEN_MASTER_MASK = 0xB8;
constexpr uint8_t OPEN_SLAVE_MASK = 0x0E;

// The byte filled into receive_mem before a test, so that every byte a
// command did not store stands out.
constexpr uint8_t UNTOUCHED = 0xEE;

// The start of PC timer tick `tick`, in emulated microseconds.
inline emupc::Micros tick_start(int32_t tick) {
    const uint64_t numerator = emupc::kPitTickDivisor * emupc::kMicrosPerSecond;
    return (static_cast<uint64_t>(tick) * numerator + emupc::kPitHz - 1) / emupc::kPitHz;
}

// The logic's globals at program start, then what the tests start from:
// every byte of receive_mem marked, and MODE SELECT by its code sending the
// whole buffer.
inline void reset_for_test() {
    reset_logic_globals();
    std::memset(cdrw::receive_mem, UNTOUCHED, sizeof cdrw::receive_mem);
    cdrw::memsize = cdrw::RECEIVE_MEM_SIZE;
}

// Records, for every turn of the busy indicator, how many trace events had
// been recorded by then: the console's live view writes on every console
// operation, and the indicator is the only console output of a transfer.
class IndicatorLog {
  public:
    IndicatorLog() {
        cookie_io_functions_t functions{};
        functions.write = &IndicatorLog::write;
        stream_ = fopencookie(this, "w", functions);
        std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
    ~IndicatorLog() { std::fclose(stream_); }
    IndicatorLog(const IndicatorLog &) = delete;
    IndicatorLog &operator=(const IndicatorLog &) = delete;

    std::FILE *stream() const { return stream_; }
    // Console output is grouped into turns by the trace position it happened
    // at: no port access lies between the writes of one ShowStatics.
    const std::vector<size_t> &turns() const { return turns_; }
    void clear() { turns_.clear(); }

  private:
    static ssize_t write(void *cookie, const char *, size_t size) {
        auto *log = static_cast<IndicatorLog *>(cookie);
        if (!host::has_machine())
            return static_cast<ssize_t>(size);
        const size_t at = host::machine().trace().events().size();
        if (log->turns_.empty() || log->turns_.back() != at)
            log->turns_.push_back(at);
        return static_cast<ssize_t>(size);
    }

    std::FILE *stream_ = nullptr;
    std::vector<size_t> turns_;
};

// Stands in front of one register port of a channel: reads give `value`
// while it is set; every other access reaches the channel. For the register
// values no drive knob produces. Must outlive its use on the machine.
class PortOverride : public emupc::PortDevice {
  public:
    PortOverride(emupc::Machine &pc, int channel, uint16_t port) : channel_(pc.channel(channel)) {
        pc.bus().claim(port, *this);
    }
    uint8_t read8(uint16_t port) override { return value ? *value : channel_.read8(port); }
    void write8(uint16_t port, uint8_t byte) override { channel_.write8(port, byte); }

    std::optional<uint8_t> value;

  private:
    emupc::IdeChannel &channel_;
};

class EmulatedPcTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_for_test(); }
    void TearDown() override {
        host::console_start(host::ConsoleSetup{}); // lets go of the indicator log
        host::install_machine(nullptr);
    }

    // A fresh machine, with its trace kept in memory, behind the platform;
    // a blank console whose output goes to the indicator log.
    emupc::Machine &start(emupc::MachineConfig config) {
        auto machine = std::make_unique<emupc::Machine>(config);
        machine->trace().keep_in_memory(true);
        host::install_machine(std::move(machine));
        host::ConsoleSetup console;
        console.output = indicator_.stream();
        console.live = true;
        host::console_start(console);
        indicator_.clear();
        reset_for_test();
        return pc();
    }

    // A machine with an ATAPI CD-RW drive at `position` and nothing else,
    // the controllers' lines open.
    emupc::Machine &start_with_drive(int position, const emupc::CdrwConfig &drive = {}) {
        emupc::MachineConfig config;
        config.positions[position].kind = emupc::DeviceKind::Cdrw;
        config.positions[position].cdrw = drive;
        config.master_mask = OPEN_MASTER_MASK;
        config.slave_mask = OPEN_SLAVE_MASK;
        return start(config);
    }

    emupc::Machine &pc() { return host::machine(); }
    emupc::AtapiCdrw &drive(int position) { return *pc().cdrw(position); }

    // Makes a position current as discovery does.
    void make_current(int position) {
        cdrw::drive_sel = static_cast<uint8_t>(cdrw::search_var[position].ms_port);
        cdrw::set_all_port_value(cdrw::search_var[position].ps_port);
    }
    // Makes a position current and hooks its channel's interrupt, as the
    // upgrade sequence does before it sends a command.
    void prepare(int position) {
        cdrw::save_org_mask();
        make_current(position);
        cdrw::trap_irq();
    }

    // Lets the machine run, idle, up to the start of tick `tick`.
    void run_to_tick(int32_t tick) {
        const emupc::Micros target = tick_start(tick);
        if (pc().now() < target)
            pc().advance(target - pc().now());
    }

    // A new interrupt request on `irq`: a fresh rising edge, the line then
    // held high (an 8259A drops a request whose line falls before INTA).
    void pulse_irq(int irq) {
        pc().pic().set_irq(irq, false);
        pc().pic().set_irq(irq, true);
    }

    const std::vector<TraceEvent> &trace() { return pc().trace().events(); }
    void clear_trace() { pc().trace().clear(); }
    // The events from index `from` on that match op and port.
    std::vector<TraceEvent> events(TraceOp op, uint16_t port, size_t from = 0) {
        std::vector<TraceEvent> found;
        for (size_t i = from; i < trace().size(); ++i) {
            if (trace()[i].op == op && trace()[i].port == port)
                found.push_back(trace()[i]);
        }
        return found;
    }
    // The trace as text, for failure messages.
    std::string trace_text(size_t from = 0) {
        std::string text;
        for (size_t i = from; i < trace().size(); ++i)
            text += emupc::format_event(trace()[i]) + "\n";
        return text;
    }

    // The text of screen row `row` (from 1), trailing blanks trimmed.
    static std::string screen_row(int row) {
        std::string text;
        for (int column = 1; column <= platform::SCREEN_COLUMNS; ++column)
            text += host::shown_character(platform::console_screen().cell(column, row));
        const size_t end = text.find_last_not_of(' ');
        return end == std::string::npos ? std::string() : text.substr(0, end + 1);
    }

    IndicatorLog indicator_;
};

} // namespace cdrwtest
