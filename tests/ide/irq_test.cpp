// Interrupt capture and the interrupt waits, seen on the emulated PC's
// controllers, vector table, BIOS data area and port trace.
#include "../support/case_names.h"
#include "support/emulated_pc.h"

#include <functional>

namespace {

using casenames::operator<<;

using cdrwtest::EmulatedPcTest;
using cdrwtest::PortOverride;
using cdrwtest::TraceEvent;
using cdrwtest::TraceOp;

constexpr uint16_t MASTER_COMMAND = 0x20;
constexpr uint16_t MASTER_MASK = 0x21;
constexpr uint16_t SLAVE_COMMAND = 0xA0;
constexpr uint16_t SLAVE_MASK = 0xA1;
constexpr uint8_t EOI = 0x20;
constexpr uint16_t BIOS_SEGMENT = 0x0040;
constexpr uint16_t BIOS_FLAG = 0x008E;

// One channel's facts, as the tests look for them.
struct Channel {
    const char *name;
    int position; // its master
    int irq;
    int vector;
    uint8_t mask_bit;
    emupc::Handler handler;
    // The end-of-interrupt commands our handler sends, in order.
    std::array<uint16_t, 2> eoi_ports;
    // The slave's in-service register is read first (OCW3, read, OCW3 back):
    // IRQ 15's vector is also the slave's spurious one.
    size_t isr_look;
};

const Channel PRIMARY{
    "primary", 0, 14, 0x76, 0x40, cdrw::cdrom_1st_irq, {SLAVE_COMMAND, MASTER_COMMAND}, 0};
const Channel SECONDARY{
    "secondary", 2, 15, 0x77, 0x80, cdrw::cdrom_2nd_irq, {MASTER_COMMAND, SLAVE_COMMAND}, 3};

constexpr uint8_t OCW3_READ_ISR = 0x0B;
constexpr uint8_t OCW3_READ_IRR = 0x0A;

// The in-service look of the IRQ 15 handler, at `at` in `seen`.
void expect_isr_look(const std::vector<TraceEvent> &seen, size_t at) {
    ASSERT_GE(seen.size(), at + 3);
    EXPECT_EQ(seen[at], (TraceEvent{seen[at].time, TraceOp::Outb, SLAVE_COMMAND, OCW3_READ_ISR}));
    EXPECT_EQ(seen[at + 1].op, TraceOp::Inb);
    EXPECT_EQ(seen[at + 1].port, SLAVE_COMMAND);
    EXPECT_EQ(seen[at + 2],
              (TraceEvent{seen[at + 2].time, TraceOp::Outb, SLAVE_COMMAND, OCW3_READ_IRR}));
}

std::string channel_name(const ::testing::TestParamInfo<Channel> &info) {
    return info.param.name;
}

uint8_t bios_flag() {
    return host::machine().peek(BIOS_SEGMENT, BIOS_FLAG);
}
void set_bios_flag(uint8_t value) {
    host::machine().poke(BIOS_SEGMENT, BIOS_FLAG, value);
}

// Tests that run once per channel, on a machine with a drive on each.
class ChannelTest : public EmulatedPcTest, public ::testing::WithParamInterface<Channel> {
  protected:
    void SetUp() override {
        EmulatedPcTest::SetUp();
        emupc::MachineConfig config;
        config.positions[0].kind = emupc::DeviceKind::Cdrw;
        config.positions[2].kind = emupc::DeviceKind::Cdrw;
        config.master_mask = cdrwtest::OPEN_MASTER_MASK;
        config.slave_mask = cdrwtest::OPEN_SLAVE_MASK;
        start(config);
        bios_vector = pc().vector(GetParam().vector);
    }

    // The EOIs and mask accesses from trace index `from` on.
    std::vector<TraceEvent> controller_events(size_t from) {
        std::vector<TraceEvent> found;
        for (size_t i = from; i < trace().size(); ++i) {
            const uint16_t port = trace()[i].port;
            if (trace()[i].op == TraceOp::Int || port == MASTER_COMMAND || port == MASTER_MASK ||
                port == SLAVE_COMMAND || port == SLAVE_MASK)
                found.push_back(trace()[i]);
        }
        return found;
    }

    emupc::Handler bios_vector = nullptr;
};

// --- Masks ------------------------------------------------------------------------

TEST_P(ChannelTest, WaitsOpenAndCloseOnlyTheChannelsBitOfTheSlaveMask) {
    const Channel &c = GetParam();
    make_current(c.position);
    for (uint8_t initial : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x8E}, uint8_t{0x71}}) {
        platform::outportb(SLAVE_MASK, initial);
        clear_trace();
        cdrw::enable_ide_irq();
        EXPECT_EQ(cdrw::cdrom_int, 1);
        EXPECT_EQ(pc().pic().slave().imr(), initial & ~c.mask_bit) << std::hex << int(initial);
        cdrw::disable_ide_irq();
        EXPECT_EQ(cdrw::cdrom_int, 0);
        EXPECT_EQ(pc().pic().slave().imr(), initial | c.mask_bit) << std::hex << int(initial);
        EXPECT_TRUE(events(TraceOp::Outb, MASTER_MASK).empty()) << "the master mask is left alone";
        EXPECT_TRUE(events(TraceOp::Inb, MASTER_MASK).empty());
    }
    EXPECT_EQ(pc().pic().master().imr(), cdrwtest::OPEN_MASTER_MASK);
}

TEST_F(EmulatedPcTest, ChannelOutsideTheTableWritesTheSlaveMaskBackUnchanged) {
    start_with_drive(0);
    cdrw::set_all_port_value(0x1E8);
    for (auto operation : {cdrw::enable_ide_irq, cdrw::disable_ide_irq}) {
        clear_trace();
        operation();
        const auto writes = events(TraceOp::Outb, SLAVE_MASK);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].value, cdrwtest::OPEN_SLAVE_MASK);
    }
    // Nor is the line opened for its wait, nor the BIOS byte touched.
    set_bios_flag(0xFF);
    EXPECT_EQ(cdrw::wait_for_int(0.1f), 0);
    EXPECT_EQ(bios_flag(), 0xFF);
}

// --- Trapping ----------------------------------------------------------------------

TEST_P(ChannelTest, TrappingTwiceInstallsOnceAndKeepsTheVectorFoundFirst) {
    const Channel &c = GetParam();
    const Channel &other = c.irq == 14 ? SECONDARY : PRIMARY;
    const emupc::Handler other_vector = pc().vector(other.vector);
    make_current(c.position);
    cdrw::trap_irq();
    make_current(c.position + 1); // the slave on the same channel
    cdrw::trap_irq();

    EXPECT_EQ(pc().vector(c.vector), c.handler);
    const platform::isr_t saved = c.irq == 14 ? cdrw::save_1st_irq : cdrw::save_2nd_irq;
    EXPECT_EQ(saved, bios_vector) << "never our own handler";
    EXPECT_EQ(c.irq == 14 ? cdrw::primary_irq_trapped : cdrw::secondary_irq_trapped, 1);
    EXPECT_EQ(c.irq == 14 ? cdrw::secondary_irq_trapped : cdrw::primary_irq_trapped, 0);
    EXPECT_EQ(pc().vector(other.vector), other_vector);
}

TEST_F(EmulatedPcTest, TrapIgnoresAChannelOutsideTheTwo) {
    start_with_drive(0);
    const emupc::Handler v76 = pc().vector(0x76), v77 = pc().vector(0x77);
    cdrw::trap_irq(); // no position current yet
    cdrw::set_all_port_value(0x1E8);
    cdrw::trap_irq();
    EXPECT_EQ(pc().vector(0x76), v76);
    EXPECT_EQ(pc().vector(0x77), v77);
    EXPECT_EQ(cdrw::primary_irq_trapped, 0);
    EXPECT_EQ(cdrw::secondary_irq_trapped, 0);
}

// --- Restoring -----------------------------------------------------------------------

struct RestoreCase {
    const char *name;
    bool primary;
    bool secondary;
    uint16_t data_reg_after; // the secondary is current before the restore
};

class RestoreTest : public EmulatedPcTest, public ::testing::WithParamInterface<RestoreCase> {};

// Flags cleared, saved masks written back (the only port writes), exactly
// the replaced vectors put back; the primary's first, the secondary's last.
TEST_P(RestoreTest, PutsBackMasksAndExactlyTheReplacedVectors) {
    const RestoreCase &c = GetParam();
    emupc::MachineConfig config;
    config.master_mask = 0x98;
    config.slave_mask = 0x0E;
    start(config);
    const emupc::Handler v76 = pc().vector(0x76), v77 = pc().vector(0x77);
    cdrw::save_org_mask();
    if (c.primary) {
        make_current(0);
        cdrw::trap_irq();
    }
    if (c.secondary) {
        make_current(2);
        cdrw::trap_irq();
    }
    make_current(3);
    cdrw::enable_ide_irq();
    cdrw::disable_ide_irq();
    platform::outportb(MASTER_MASK, 0xFF);
    cdrw::cdrom_int = 1;
    cdrw::cdrom_int_flag = 1;
    const platform::isr_t saved_1st = cdrw::save_1st_irq, saved_2nd = cdrw::save_2nd_irq;
    clear_trace();

    cdrw::restore_all_irq();

    EXPECT_EQ(cdrw::cdrom_int, 0);
    EXPECT_EQ(cdrw::cdrom_int_flag, 0);
    ASSERT_EQ(trace().size(), 2u) << trace_text();
    EXPECT_EQ(trace()[0], (TraceEvent{trace()[0].time, TraceOp::Outb, MASTER_MASK, 0x98}));
    EXPECT_EQ(trace()[1], (TraceEvent{trace()[1].time, TraceOp::Outb, SLAVE_MASK, 0x0E}));
    EXPECT_EQ(pc().vector(0x76), v76);
    EXPECT_EQ(pc().vector(0x77), v77);
    EXPECT_EQ(cdrw::primary_irq_trapped, 0);
    EXPECT_EQ(cdrw::secondary_irq_trapped, 0);
    EXPECT_EQ(cdrw::save_1st_irq, saved_1st);
    EXPECT_EQ(cdrw::save_2nd_irq, saved_2nd);
    EXPECT_EQ(cdrw::ide_data_reg, c.data_reg_after);

    // A second restore finds nothing trapped and changes no vector.
    pc().set_vector(0x76, nullptr);
    cdrw::restore_all_irq();
    EXPECT_EQ(pc().vector(0x76), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Trapped, RestoreTest,
                         ::testing::Values(RestoreCase{"both", true, true, 0x170},
                                           RestoreCase{"primary", true, false, 0x1F0},
                                           RestoreCase{"secondary", false, true, 0x170},
                                           RestoreCase{"none", false, false, 0x170}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- The handlers ---------------------------------------------------------------------

// Disarmed, the interrupt goes to the vector found before: the BIOS handler
// acknowledges it (slave, then master) and, on IRQ 14, sets its flag byte.
TEST_P(ChannelTest, InterruptWithNoWaitReachesTheSavedHandler) {
    const Channel &c = GetParam();
    make_current(c.position);
    cdrw::trap_irq();
    clear_trace();

    pulse_irq(c.irq);
    platform::inportb(cdrw::ide_status); // the next instruction lets it in

    EXPECT_EQ(cdrw::cdrom_int_flag, 0);
    const auto seen = controller_events(0);
    const size_t k = c.isr_look;
    ASSERT_EQ(seen.size(), 3u + k) << trace_text();
    EXPECT_EQ(seen[0].op, TraceOp::Int);
    EXPECT_EQ(seen[0].port, c.vector);
    if (k != 0)
        expect_isr_look(seen, 1);
    EXPECT_EQ(seen[1 + k].port, SLAVE_COMMAND);
    EXPECT_EQ(seen[2 + k].port, MASTER_COMMAND);
    EXPECT_EQ(bios_flag(), c.irq == 14 ? 0xFF : 0x00);
    EXPECT_EQ(pc().pic().slave().isr(), 0) << "acknowledged";
    EXPECT_EQ(pc().pic().master().isr(), 0);
}

// Armed, our handler records it and acknowledges both controllers itself;
// the wait returns at its next pass, clears the record and closes the line.
TEST_P(ChannelTest, InterruptDuringAWaitEndsItAtTheNextPass) {
    const Channel &c = GetParam();
    make_current(c.position);
    cdrw::trap_irq();
    set_bios_flag(0x00);
    const emupc::Micros at = 70000;
    pc().clock().schedule(at, [this, &c] { pulse_irq(c.irq); });
    clear_trace();

    EXPECT_EQ(cdrw::wait_for_int(1.0f), 1);

    EXPECT_EQ(cdrw::cdrom_int_flag, 0);
    EXPECT_EQ(cdrw::cdrom_int, 0);
    EXPECT_TRUE(pc().pic().slave().imr() & c.mask_bit) << "line closed again";
    EXPECT_LT(pc().now(), at + 50) << "returned at the next pass, not at the deadline";
    const auto seen = controller_events(0);
    const size_t k = c.isr_look;
    // open: read and write the mask; the interrupt with its two EOIs; close.
    ASSERT_EQ(seen.size(), 7u + k) << trace_text();
    EXPECT_EQ(seen[1].value, cdrwtest::OPEN_SLAVE_MASK & ~c.mask_bit);
    EXPECT_EQ(seen[2].op, TraceOp::Int);
    EXPECT_EQ(seen[2].port, c.vector);
    if (k != 0)
        expect_isr_look(seen, 3);
    EXPECT_EQ(seen[3 + k], (TraceEvent{seen[3 + k].time, TraceOp::Outb, c.eoi_ports[0], EOI}));
    EXPECT_EQ(seen[4 + k], (TraceEvent{seen[4 + k].time, TraceOp::Outb, c.eoi_ports[1], EOI}));
    EXPECT_EQ(seen[6 + k].value, cdrwtest::OPEN_SLAVE_MASK | c.mask_bit);
    EXPECT_EQ(bios_flag(), 0x00) << "the BIOS handler did not run";
}

// An interrupt delivered after a wait's last flag test, before it disarms,
// is counted: the wait still times out, but the record it leaves satisfies
// the next wait at once.
TEST_P(ChannelTest, InterruptBetweenLastTestAndDisarmingIsAbsorbed) {
    const Channel &c = GetParam();
    make_current(c.position);
    cdrw::trap_irq();
    const int32_t start = 40;
    run_to_tick(start);
    // 0.1 s ends at the reading of the second tick after entry: the request
    // arrives with that very reading.
    const emupc::Micros deadline = cdrwtest::tick_start(start + 2);
    pc().clock().schedule(deadline - pc().now(), [this, &c] { pulse_irq(c.irq); });
    clear_trace();

    EXPECT_EQ(cdrw::wait_for_int(0.1f), 0);

    EXPECT_EQ(cdrw::cdrom_int_flag, 1) << "counted, not lost";
    EXPECT_TRUE(pc().pic().slave().imr() & c.mask_bit);
    const auto ints = events(TraceOp::Int, static_cast<uint16_t>(c.vector));
    ASSERT_EQ(ints.size(), 1u);
    EXPECT_EQ(ints[0].time, deadline);
    EXPECT_EQ(bios_flag(), 0x00) << "not passed on";

    const int32_t before = pc().clock().ticks();
    EXPECT_EQ(cdrw::wait_for_int(5.0f), 1);
    EXPECT_EQ(pc().clock().ticks(), before) << "at the first pass";
    EXPECT_EQ(cdrw::cdrom_int_flag, 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelTest, ::testing::Values(PRIMARY, SECONDARY),
                         channel_name);

// --- The waits -------------------------------------------------------------------------

// A drive that raises its interrupt together with DRQ for the packet: the
// DRQ result leaves the counted interrupt for the next wait.
TEST_F(EmulatedPcTest, RecordLeftByADrqResultSatisfiesTheNextWait) {
    emupc::CdrwConfig config;
    config.packet_phase = emupc::PacketPhase::Interrupt;
    start_with_drive(0, config);
    prepare(0);
    cdrw::disable_ide_irq(); // as after an earlier wait
    ASSERT_EQ(cdrw::wait_for_busy_low(), 1);
    cdrw::write_task_files();
    pc().advance(1000); // the drive asks for the packet; the request waits at the closed line

    EXPECT_EQ(cdrw::wait_for_int_or_drq(2.0f), 2);
    EXPECT_EQ(cdrw::cdrom_int_flag, 1);
    EXPECT_EQ(events(TraceOp::Int, 0x76).size(), 1u);
    EXPECT_TRUE(pc().pic().slave().imr() & 0x40);

    const int32_t before = pc().clock().ticks();
    EXPECT_EQ(cdrw::wait_for_int(5.0f), 1);
    EXPECT_EQ(pc().clock().ticks(), before);
    EXPECT_EQ(cdrw::cdrom_int_flag, 0);
}

struct OnePassCase {
    const char *what;
    float limit;
    bool or_drq;
    uint8_t status;
    uint8_t flag;
    int expected;
};

class OnePassTest : public EmulatedPcTest, public ::testing::WithParamInterface<OnePassCase> {};

// A limit of 0 or less still makes exactly one pass.
TEST_P(OnePassTest, LimitAtOrBelowZeroMakesOnePass) {
    const OnePassCase &c = GetParam();
    start_with_drive(2);
    prepare(2);
    PortOverride status(pc(), 1, cdrw::ide_status);
    status.value = c.status;
    cdrw::cdrom_int_flag = c.flag;
    run_to_tick(5);
    clear_trace();

    const int result = c.or_drq ? cdrw::wait_for_int_or_drq(c.limit) : cdrw::wait_for_int(c.limit);

    EXPECT_EQ(result, c.expected) << c.what;
    if (result == 1) {
        EXPECT_EQ(cdrw::cdrom_int_flag, 0) << "the record is consumed";
    }
    if (c.or_drq) {
        EXPECT_EQ(events(TraceOp::Inb, cdrw::ide_status).size(), 1u) << trace_text();
    }
    EXPECT_LE(pc().clock().ticks(), 6) << "no second pass";
    EXPECT_TRUE(pc().pic().slave().imr() & 0x80) << "line closed on every way out";
    EXPECT_EQ(cdrw::cdrom_int, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, OnePassTest,
    ::testing::Values(OnePassCase{"int, 0", 0.0f, false, 0x00, 0, 0},
                      OnePassCase{"int, -1", -1.0f, false, 0x00, 0, 0},
                      OnePassCase{"int, 0, recorded", 0.0f, false, 0x00, 1, 1},
                      OnePassCase{"int or drq, 0", 0.0f, true, 0x00, 0, 0},
                      OnePassCase{"int or drq, -3.5", -3.5f, true, 0x00, 0, 0},
                      OnePassCase{"int or drq, 0, DRQ", 0.0f, true, 0x08, 0, 2},
                      OnePassCase{"int or drq, -1, recorded", -1.0f, true, 0x00, 1, 1}));

struct BiosFlagCase {
    const char *what;
    int position;
    bool or_drq;
    uint8_t before;
    uint8_t after;
};

class BiosFlagTest : public EmulatedPcTest, public ::testing::WithParamInterface<BiosFlagCase> {};

// On IRQ 14 a wait clears bit 7 of the BIOS byte unless it reads exactly
// 0x80; on IRQ 15 it never touches it.
TEST_P(BiosFlagTest, BiosByteAfterAWaitWithNoInterrupt) {
    const BiosFlagCase &c = GetParam();
    start_with_drive(c.position);
    prepare(c.position);
    set_bios_flag(c.before);

    const int result = c.or_drq ? cdrw::wait_for_int_or_drq(0.0f) : cdrw::wait_for_int(0.0f);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(bios_flag(), c.after) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, BiosFlagTest,
    ::testing::Values(BiosFlagCase{"primary 0xFF", 0, false, 0xFF, 0x7F},
                      BiosFlagCase{"primary 0x00", 0, false, 0x00, 0x00},
                      BiosFlagCase{"primary 0x80", 0, false, 0x80, 0x80},
                      BiosFlagCase{"primary 0x81", 0, false, 0x81, 0x01},
                      BiosFlagCase{"primary 0xFF, or DRQ", 0, true, 0xFF, 0x7F},
                      BiosFlagCase{"primary 0x80, or DRQ", 0, true, 0x80, 0x80},
                      BiosFlagCase{"secondary 0xFF", 2, false, 0xFF, 0xFF},
                      BiosFlagCase{"secondary 0xFF, or DRQ", 3, true, 0xFF, 0xFF}));

} // namespace

namespace {

struct SecondLookCase {
    const char *name;
    uint8_t byte;
    int expected;
    uint8_t flag_after;
    uint8_t byte_after;
};

class SecondLookTest : public cdrwtest::EmulatedPcTest,
                       public ::testing::WithParamInterface<SecondLookCase> {};

// An interrupt that lands between the flag test and the BIOS byte's read:
// a byte of exactly 0x80 makes the wait look at the flag once more.
TEST_P(SecondLookTest, BiosByteOf0x80LooksAtTheFlagAgain) {
    const SecondLookCase &c = GetParam();
    start_with_drive(0);
    prepare(0);
    set_bios_flag(c.byte);
    // The wait's mask read and write and its clock reading take one step
    // each; the BIOS byte is read at the fourth.
    pc().clock().schedule(4, [this] { pulse_irq(14); });

    EXPECT_EQ(cdrw::wait_for_int(0.0f), c.expected);

    EXPECT_EQ(cdrw::cdrom_int_flag, c.flag_after);
    EXPECT_EQ(bios_flag(), c.byte_after);
    EXPECT_EQ(events(cdrwtest::TraceOp::Int, 0x76).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Bytes, SecondLookTest,
                         ::testing::Values(SecondLookCase{"Exactly0x80", 0x80, 1, 0, 0x80},
                                           SecondLookCase{"Other0xFF", 0xFF, 0, 1, 0x7F}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

using cdrwtest::EmulatedPcTest;
using cdrwtest::TraceOp;

// --- Orderings that only an interrupt at the right operation shows --------------------

// Counts the reads of the slave mask and raises an IRQ with the read whose
// number is `at`: so an interrupt arrives at one chosen operation.
class MaskReadTrigger : public emupc::PortDevice {
  public:
    MaskReadTrigger(emupc::Machine &pc, int irq, int at) : pc_(pc), irq_(irq), at_(at) {
        pc.bus().claim(0xA1, *this);
    }
    uint8_t read8(uint16_t port) override {
        if (++reads_ == at_) {
            pc_.pic().set_irq(irq_, false);
            pc_.pic().set_irq(irq_, true);
        }
        return pc_.pic().read8(port);
    }
    void write8(uint16_t port, uint8_t value) override { pc_.pic().write8(port, value); }

  private:
    emupc::Machine &pc_;
    int irq_;
    int at_;
    int reads_ = 0;
};

class OrderingTest : public EmulatedPcTest, public ::testing::WithParamInterface<Channel> {};

// A drive faster than the utility: its completion already waits in IRR at the
// closed line when the wait starts. The write that opens the line lets it in
// at once, and capture is armed by then.
TEST_P(OrderingTest, RequestPendingWhenTheLineOpensIsCounted) {
    const Channel &c = GetParam();
    start_with_drive(c.position);
    prepare(c.position);
    std::memset(cdrw::com, 0, sizeof cdrw::com); // TEST UNIT READY
    cdrw::cur_io_type = cdrw::IO_NONE;
    ASSERT_EQ(cdrw::comen(), 1);
    pc().advance(10000); // the drive completes; the line is closed since the last wait
    ASSERT_TRUE(pc().pic().slave().irr() & c.mask_bit);
    const emupc::Handler saved = c.irq == 14 ? cdrw::save_1st_irq : cdrw::save_2nd_irq;
    ASSERT_NE(saved, nullptr);
    set_bios_flag(0x00);
    const int32_t before = pc().clock().ticks();
    clear_trace();

    EXPECT_EQ(cdrw::wait_for_int(5.0f), 1);

    EXPECT_EQ(pc().clock().ticks(), before) << "at the first pass";
    ASSERT_GE(trace().size(), 3u) << trace_text();
    EXPECT_EQ(trace()[1].op, TraceOp::Outb);
    EXPECT_EQ(trace()[1].port, SLAVE_MASK);
    EXPECT_EQ(trace()[2].op, TraceOp::Int) << "taken right behind the opening write";
    EXPECT_EQ(bios_flag(), 0x00) << "not passed on";
    EXPECT_EQ(cdrw::GetStatus(), 1);
}

// An interrupt that comes while a wait closes the line (here with the read of
// the mask) goes to the saved handler: capture was disarmed first.
TEST_P(OrderingTest, InterruptWhileTheLineClosesGoesToTheSavedHandler) {
    const Channel &c = GetParam();
    start_with_drive(c.position);
    prepare(c.position);
    MaskReadTrigger trigger(pc(), c.irq, 2); // the first read opens, the second closes
    set_bios_flag(0x00);
    clear_trace();

    EXPECT_EQ(cdrw::wait_for_int(0.0f), 0);

    EXPECT_EQ(cdrw::cdrom_int_flag, 0) << "counted while closing";
    ASSERT_EQ(events(TraceOp::Int, static_cast<uint16_t>(c.vector)).size(), 1u) << trace_text();
    EXPECT_EQ(bios_flag(), c.irq == 14 ? 0xFF : 0x00) << "the saved handler ran";
    EXPECT_EQ(pc().pic().slave().isr(), 0);
    EXPECT_EQ(pc().pic().master().isr(), 0);
}

// A processor that has seen INTR acknowledges it within a few instructions,
// however few of them a poll loop spends per pass: the emulated clock must
// not jump to the next tick first, which would cost a short wait (a
// data-out phase's first) the drive's answer.
TEST_P(OrderingTest, RequestSeenIsAcknowledgedBeforeTimeJumps) {
    const Channel &c = GetParam();
    emupc::MachineConfig config;
    config.positions[c.position].kind = emupc::DeviceKind::Cdrw;
    config.master_mask = cdrwtest::OPEN_MASTER_MASK;
    config.slave_mask = cdrwtest::OPEN_SLAVE_MASK;
    config.inta_delay_ops = 16;
    start(config);
    prepare(c.position);
    std::memset(cdrw::com, 0, sizeof cdrw::com); // TEST UNIT READY
    cdrw::cur_io_type = cdrw::IO_NONE;
    ASSERT_EQ(cdrw::comen(), 1);
    const emupc::Micros sent = pc().now();
    clear_trace();

    EXPECT_EQ(cdrw::wait_for_int(5.0f), 1);

    const auto taken = events(TraceOp::Int, static_cast<uint16_t>(c.vector));
    ASSERT_EQ(taken.size(), 1u) << trace_text();
    EXPECT_LT(taken[0].time - sent, 1000u) << "acknowledged when time had jumped";
}

INSTANTIATE_TEST_SUITE_P(Channels, OrderingTest, ::testing::Values(PRIMARY, SECONDARY),
                         channel_name);

// --- Spurious IRQ 15 ---------------------------------------------------------------------

struct SpuriousCase {
    const char *name;
    bool armed;
};

class SpuriousTest : public EmulatedPcTest, public ::testing::WithParamInterface<SpuriousCase> {};

// Vector 0x77 with the slave's in-service bit 7 clear: not the drive's. It
// is not counted, not passed on, and only the master's cascade input gets an
// EOI, so an interrupt in service at the slave (IRQ 12 here) stays so.
TEST_P(SpuriousTest, SpuriousIrq15IsNeitherCountedNorEndedAtTheSlave) {
    const SpuriousCase &c = GetParam();
    emupc::MachineConfig config;
    config.positions[2].kind = emupc::DeviceKind::Cdrw;
    config.master_mask = cdrwtest::OPEN_MASTER_MASK;
    config.slave_mask = 0x00;
    const emupc::Micros at = 200000;
    config.spurious_irq = 15;
    config.spurious_at_us = at;
    start(config);
    prepare(2);
    // IRQ 12 acknowledged and its cascade ended at the master, still in
    // service at the slave.
    pc().pic().set_irq(12, true);
    ASSERT_EQ(pc().pic().acknowledge(), 0x74);
    pc().pic().set_irq(12, false);
    platform::outportb(MASTER_COMMAND, EOI);
    ASSERT_EQ(pc().pic().slave().isr(), 0x10);
    ASSERT_EQ(pc().pic().master().isr(), 0x00);
    clear_trace();

    if (c.armed) {
        EXPECT_EQ(cdrw::wait_for_int(0.5f), 0) << "the spurious vector ended the wait";
    } else {
        pc().advance(at + 1000 - pc().now());
    }

    ASSERT_EQ(events(TraceOp::Int, 0x77).size(), 1u) << trace_text();
    EXPECT_EQ(cdrw::cdrom_int_flag, 0);
    EXPECT_EQ(pc().pic().slave().isr(), 0x10) << "another line's interrupt ended";
    EXPECT_EQ(pc().pic().master().isr(), 0x00) << "cascade left in service";
    EXPECT_TRUE(events(TraceOp::Outb, SLAVE_COMMAND).size() == 2u) << "OCW3 there and back only";
    const auto master = events(TraceOp::Outb, MASTER_COMMAND);
    ASSERT_EQ(master.size(), 1u);
    EXPECT_EQ(master[0].value, 0x62) << "the cascade input's own EOI";
}

INSTANTIATE_TEST_SUITE_P(Capture, SpuriousTest,
                         ::testing::Values(SpuriousCase{"Armed", true},
                                           SpuriousCase{"Disarmed", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- BSY and the interrupt-or-DRQ wait -------------------------------------------------

struct BusyCase {
    const char *name;
    uint8_t busy; // Status until the drive is done
    uint8_t done; // Status from then on
    uint8_t flag; // recorded interrupt at the start
    int expected; // the wait's result
};

class BusyWaitTest : public EmulatedPcTest, public ::testing::WithParamInterface<BusyCase> {};

// While BSY is set neither DRQ nor a recorded interrupt ends the wait; it
// ends at the first pass that finds the drive done, within its deadline.
TEST_P(BusyWaitTest, NothingCountsWhileBusy) {
    const BusyCase &c = GetParam();
    start_with_drive(2);
    prepare(2);
    PortOverride status(pc(), 1, cdrw::ide_status);
    status.value = c.busy;
    const emupc::Micros done = 300000;
    pc().clock().schedule(done, [&status, &c] { status.value = c.done; });
    cdrw::cdrom_int_flag = c.flag;

    EXPECT_EQ(cdrw::wait_for_int_or_drq(2.0f), c.expected);

    EXPECT_GE(pc().now(), done);
    EXPECT_LT(pc().now(), done + 20) << "ends at the first pass after";
    EXPECT_EQ(cdrw::cdrom_int_flag, c.expected == 2 ? c.flag : 0);
}

INSTANTIATE_TEST_SUITE_P(Statuses, BusyWaitTest,
                         ::testing::Values(BusyCase{"D8ThenDrq", 0xD8, 0x58, 0, 2},
                                           BusyCase{"88ThenDrq", 0x88, 0x48, 0, 2},
                                           BusyCase{"RecordedThenDrq", 0x80, 0x58, 1, 2},
                                           BusyCase{"RecordedThenReady", 0x89, 0x50, 1, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// A drive busy for good fails the wait at the deadline it always had.
TEST_F(EmulatedPcTest, RecordedInterruptWithBusyForGoodTimesOut) {
    start_with_drive(2);
    prepare(2);
    PortOverride status(pc(), 1, cdrw::ide_status);
    status.value = 0xD8;
    cdrw::cdrom_int_flag = 1;
    const int32_t start = pc().clock().ticks();

    EXPECT_EQ(cdrw::wait_for_int_or_drq(2.0f), 0);

    EXPECT_EQ(pc().clock().ticks() - start, 37);
}

} // namespace
