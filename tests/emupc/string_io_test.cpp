// String I/O (rep insw, rep outsw) on the emulated PC: words that nothing
// can come between go to the device in one call, and yet every word has its
// own time, and an interrupt or device event due in the middle of a string
// lands between the same two words as in a loop of single accesses.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "emupc/hw.h"
#include "emupc/machine.h"

namespace {

using emupc::Micros;

constexpr int kWords = 400;
constexpr Micros kInterruptAfter = 150; // microseconds into the string

// A device in one long data phase that takes and gives words in bulk, and
// raises its interrupt once, a set time after the phase begins.
class BulkDevice : public emupc::IdeDevice {
  public:
    explicit BulkDevice(emupc::Clock &clock) : IdeDevice(clock), timer_(clock) {
        status_ = emupc::kStatusDrdy | emupc::kStatusDrq;
    }
    void start(Micros interrupt_after) {
        timer_.start(interrupt_after, [this] { set_interrupt(true); });
    }
    void command(uint8_t) override {}
    void soft_reset() override {}
    uint16_t read_data() override {
        const uint16_t word = static_cast<uint16_t>(0x1234 + moved_);
        ++moved_;
        return word;
    }
    void write_data(uint16_t value) override {
        taken_.push_back(value);
        ++moved_;
    }
    // All but the last word of the phase, as a device ends a block on it.
    uint32_t quiet_reads() const override { return moved_ + 1 < kWords ? kWords - moved_ - 1 : 0; }
    uint32_t quiet_writes() const override { return quiet_reads(); }
    void read_quiet(uint8_t *bytes, uint32_t words) override {
        for (uint32_t i = 0; i < words; ++i) {
            const uint16_t word = read_data();
            bytes[2 * i] = static_cast<uint8_t>(word);
            bytes[2 * i + 1] = static_cast<uint8_t>(word >> 8);
        }
        ++bulk_calls_;
    }
    void write_quiet(const uint8_t *bytes, uint32_t words) override {
        for (uint32_t i = 0; i < words; ++i)
            write_data(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
        ++bulk_calls_;
    }

    std::vector<uint16_t> taken_;
    uint32_t moved_ = 0;
    int bulk_calls_ = 0;

  private:
    emupc::Timer timer_;
};

BulkDevice *device = nullptr;
uint32_t moved_at_interrupt = 0;
Micros time_at_interrupt = 0;
emupc::Machine *machine = nullptr;

void on_irq14() {
    moved_at_interrupt = device->moved_;
    time_at_interrupt = machine->now();
}

struct Outcome {
    std::vector<uint8_t> read;
    std::vector<uint16_t> written;
    uint32_t moved_at_interrupt = 0;
    Micros time_at_interrupt = 0;
    Micros end = 0;
    int bulk_calls = 0;
    std::vector<emupc::TraceEvent> trace;
};

enum class Way { String, WordLoop, StringTraced };

Outcome run(bool write, Way way) {
    emupc::MachineConfig config;
    config.positions = {};
    config.master_mask = 0x00;
    config.slave_mask = 0x00;
    auto pc = std::make_unique<emupc::Machine>(config);
    machine = pc.get();
    auto owned = std::make_unique<BulkDevice>(pc->clock());
    device = owned.get();
    pc->channel(0).attach(0, std::move(owned));
    pc->set_vector(0x76, on_irq14);
    pc->trace().keep_in_memory(way == Way::StringTraced);
    moved_at_interrupt = 0;
    time_at_interrupt = 0;
    device->start(kInterruptAfter);

    std::vector<uint8_t> bytes(2 * kWords);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    for (int pass = 0; pass < 2; ++pass) { // the second string after the interrupt
        uint8_t *at = bytes.data() + pass * kWords;
        const uint32_t words = kWords / 2;
        if (way == Way::WordLoop) {
            for (uint32_t i = 0; i < words; ++i) {
                pc->step();
                if (write) {
                    pc->outw(emupc::kPrimaryBase,
                             static_cast<uint16_t>(at[2 * i] | at[2 * i + 1] << 8));
                } else {
                    const uint16_t word = pc->inw(emupc::kPrimaryBase);
                    at[2 * i] = static_cast<uint8_t>(word);
                    at[2 * i + 1] = static_cast<uint8_t>(word >> 8);
                }
            }
        } else if (write) {
            pc->outsw(emupc::kPrimaryBase, at, words);
        } else {
            pc->insw(emupc::kPrimaryBase, at, words);
        }
    }
    Outcome outcome;
    outcome.read = bytes;
    outcome.written = device->taken_;
    outcome.moved_at_interrupt = moved_at_interrupt;
    outcome.time_at_interrupt = time_at_interrupt;
    outcome.end = pc->now();
    outcome.bulk_calls = device->bulk_calls_;
    outcome.trace = pc->trace().events();
    return outcome;
}

TEST(StringIo, AsALoopOfWordAccessesInBothDirections) {
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "outsw" : "insw");
        const Outcome loop = run(write, Way::WordLoop);
        const Outcome string = run(write, Way::String);
        EXPECT_EQ(string.read, loop.read);
        EXPECT_EQ(string.written, loop.written);
        EXPECT_EQ(string.end, loop.end);
        EXPECT_EQ(loop.end, Micros{kWords} * emupc::kPortAccessMicros);
        // The interrupt lands between the same two words, at the same time.
        EXPECT_EQ(loop.moved_at_interrupt, kInterruptAfter / emupc::kPortAccessMicros - 1);
        EXPECT_EQ(string.moved_at_interrupt, loop.moved_at_interrupt);
        EXPECT_EQ(string.time_at_interrupt, loop.time_at_interrupt);
        EXPECT_GT(string.bulk_calls, 0) << "the words did not go in bulk";
    }
}

// With a trace every word goes on its own and shows in it, as from a loop.
TEST(StringIo, ATracedStringShowsEveryWord) {
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "outsw" : "insw");
        const Outcome traced = run(write, Way::StringTraced);
        EXPECT_EQ(traced.bulk_calls, 0);
        int words = 0;
        for (const emupc::TraceEvent &event : traced.trace)
            words += event.op == (write ? emupc::TraceOp::Outw : emupc::TraceOp::Inw);
        EXPECT_EQ(words, kWords);
        EXPECT_EQ(traced.trace.back().time, Micros{kWords} * emupc::kPortAccessMicros);
        EXPECT_EQ(traced.moved_at_interrupt, run(write, Way::WordLoop).moved_at_interrupt);
    }
}

} // namespace
