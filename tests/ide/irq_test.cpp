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
};

const Channel PRIMARY{
    "primary", 0, 14, 0x76, 0x40, cdrw::cdrom_1st_irq, {SLAVE_COMMAND, MASTER_COMMAND}};
const Channel SECONDARY{
    "secondary", 2, 15, 0x77, 0x80, cdrw::cdrom_2nd_irq, {MASTER_COMMAND, SLAVE_COMMAND}};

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
    ASSERT_EQ(seen.size(), 3u) << trace_text();
    EXPECT_EQ(seen[0].op, TraceOp::Int);
    EXPECT_EQ(seen[0].port, c.vector);
    EXPECT_EQ(seen[1].port, SLAVE_COMMAND);
    EXPECT_EQ(seen[2].port, MASTER_COMMAND);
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
    // open: read and write the mask; the interrupt with its two EOIs; close.
    ASSERT_EQ(seen.size(), 7u) << trace_text();
    EXPECT_EQ(seen[1].value, cdrwtest::OPEN_SLAVE_MASK & ~c.mask_bit);
    EXPECT_EQ(seen[2].op, TraceOp::Int);
    EXPECT_EQ(seen[2].port, c.vector);
    EXPECT_EQ(seen[3], (TraceEvent{seen[3].time, TraceOp::Outb, c.eoi_ports[0], EOI}));
    EXPECT_EQ(seen[4], (TraceEvent{seen[4].time, TraceOp::Outb, c.eoi_ports[1], EOI}));
    EXPECT_EQ(seen[6].value, cdrwtest::OPEN_SLAVE_MASK | c.mask_bit);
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
