// The register map of the current position and the handshakes before a
// packet command, seen on the emulated PC's port trace and clock.
#include "../support/case_names.h"
#include "support/emulated_pc.h"

#include <functional>

namespace {

using casenames::operator<<;

using cdrwtest::EmulatedPcTest;
using cdrwtest::PortOverride;
using cdrwtest::TraceEvent;
using cdrwtest::TraceOp;

// --- Register map ------------------------------------------------------------

struct PortMapCase {
    int position;
    uint8_t select;
    uint16_t data, error, reason, count_low, count_high, drive_head, status, drive_address;
};

void PrintTo(const PortMapCase &c, std::ostream *os) {
    *os << "position " << c.position;
}

class PortMapTest : public EmulatedPcTest, public ::testing::WithParamInterface<PortMapCase> {};

// The ports come from one base; an idle drive then costs exactly one
// Drive/Head write and one Status read.
TEST_P(PortMapTest, IdleDriveIsSelectedWithOneWriteAndOneRead) {
    const PortMapCase &c = GetParam();
    start_with_drive(c.position);
    pc().advance(emupc::CdrwConfig{}.reset_us); // past power-on
    make_current(c.position);

    EXPECT_EQ(cdrw::drive_sel, c.select);
    EXPECT_EQ(cdrw::ide_data_reg, c.data);
    EXPECT_EQ(cdrw::ide_error, c.error);
    EXPECT_EQ(cdrw::int_reason_reg, c.reason);
    EXPECT_EQ(cdrw::ide_byte_cnt, c.count_low);
    EXPECT_EQ(cdrw::ide_byte_cnt_hi, c.count_high);
    EXPECT_EQ(cdrw::ide_drv_sel, c.drive_head);
    EXPECT_EQ(cdrw::ide_status, c.status);
    EXPECT_EQ(cdrw::ide_alt_7, c.drive_address);
    EXPECT_TRUE(trace().empty()) << "making a position current touches no port";

    EXPECT_EQ(cdrw::wait_for_busy_low(), 1);
    ASSERT_EQ(trace().size(), 2u) << trace_text();
    EXPECT_EQ(trace()[0].op, TraceOp::Outb);
    EXPECT_EQ(trace()[0].port, c.drive_head);
    EXPECT_EQ(trace()[0].value, c.select);
    EXPECT_EQ(trace()[1].op, TraceOp::Inb);
    EXPECT_EQ(trace()[1].port, c.status);
    EXPECT_EQ(pc().channel(c.position / 2).selected_unit(), c.position % 2);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, PortMapTest,
    ::testing::Values(PortMapCase{0, 0xA0, 0x1F0, 0x1F1, 0x1F2, 0x1F4, 0x1F5, 0x1F6, 0x1F7, 0x3F7},
                      PortMapCase{1, 0xB0, 0x1F0, 0x1F1, 0x1F2, 0x1F4, 0x1F5, 0x1F6, 0x1F7, 0x3F7},
                      PortMapCase{2, 0xA0, 0x170, 0x171, 0x172, 0x174, 0x175, 0x176, 0x177, 0x377},
                      PortMapCase{3, 0xB0, 0x170, 0x171, 0x172, 0x174, 0x175, 0x176, 0x177,
                                  0x377}));

// --- Status tests of the two handshakes ----------------------------------------

struct StatusCase {
    const char *what;
    uint8_t status;
    int drqbit; // -1: wait_for_busy_low
    int expected;
};

class StatusRuleTest : public EmulatedPcTest, public ::testing::WithParamInterface<StatusCase> {};

// Only the argument 1 waits for DRQ set; the BSY wait looks at BSY alone, the
// DRQ wait at DRQ only while BSY is clear (a busy drive may show any bits).
TEST_P(StatusRuleTest, WaitsTestTheirBitOnlyWithBsyClear) {
    const StatusCase &c = GetParam();
    start_with_drive(0);
    make_current(0);
    PortOverride status(pc(), 0, cdrw::ide_status);
    status.value = c.status;

    const int result = c.drqbit < 0 ? cdrw::wait_for_busy_low()
                                    : cdrw::wait_for_drq(static_cast<uint16_t>(c.drqbit));
    EXPECT_EQ(result, c.expected) << c.what;
    const auto reads = events(TraceOp::Inb, cdrw::ide_status);
    if (c.expected == 1) {
        EXPECT_EQ(reads.size(), 1u) << "a success takes one Status read";
    } else {
        EXPECT_GT(reads.size(), 1u) << "a failure waits out its time";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusRuleTest,
    ::testing::Values(
        StatusCase{"drq(1), DRQ set", 0x08, 1, 1}, StatusCase{"drq(1), DRQ clear", 0x00, 1, 0},
        StatusCase{"drq(0), DRQ clear", 0x00, 0, 1}, StatusCase{"drq(0), DRQ set", 0x08, 0, 0},
        StatusCase{"drq(2), DRQ clear", 0x00, 2, 1}, StatusCase{"drq(2), DRQ set", 0x08, 2, 0},
        StatusCase{"drq(0x101), DRQ set", 0x08, 0x101, 0},
        StatusCase{"drq(1), BSY and DRQ", 0x88, 1, 0}, StatusCase{"drq(1), busy 0xD8", 0xD8, 1, 0},
        StatusCase{"drq(0), BSY alone", 0x80, 0, 0}, StatusCase{"drq(0), DRDY DSC", 0x50, 0, 1},
        StatusCase{"busy, BSY and DRQ", 0x88, -1, 0}, StatusCase{"busy, DRQ alone", 0x08, -1, 1},
        StatusCase{"busy, DRDY and CHECK", 0x41, -1, 1}));

// A drive whose BSY drops while the wait polls is seen at once: each pass
// reads the register afresh.
TEST_F(EmulatedPcTest, BusyWaitSeesBsyDropMidWait) {
    start_with_drive(2);
    make_current(2);
    PortOverride status(pc(), 1, cdrw::ide_status);
    status.value = 0x80;
    const emupc::Micros drop = 300000;
    pc().clock().schedule(drop, [&status] { status.value = 0x50; });

    EXPECT_EQ(cdrw::wait_for_busy_low(), 1);
    EXPECT_GE(pc().now(), drop);
    EXPECT_LT(pc().now(), drop + 10) << "returns at the first read after the drop";
}

// --- write_task_files --------------------------------------------------------------

struct TaskFileCase {
    uint32_t byte_count;
    uint8_t select;
    int position;
    std::array<uint8_t, 4> bytes; // to base+4 .. base+7
};

void PrintTo(const TaskFileCase &c, std::ostream *os) {
    *os << "byte count " << c.byte_count << " at position " << c.position;
}

class TaskFileTest : public EmulatedPcTest, public ::testing::WithParamInterface<TaskFileCase> {};

// Features first (0: PIO, no overlap, whatever was left in it), then the
// byte count, the drive select and the command.
TEST_P(TaskFileTest, WritesFeaturesByteCountSelectAndPacketInOrder) {
    const TaskFileCase &c = GetParam();
    start_with_drive(c.position);
    make_current(c.position);
    cdrw::drive_sel = c.select;
    cdrw::byte_count_save = c.byte_count;

    cdrw::write_task_files();

    const uint16_t base = cdrw::search_var[c.position].ps_port;
    ASSERT_EQ(trace().size(), 5u) << trace_text();
    EXPECT_EQ(trace()[0], (TraceEvent{trace()[0].time, TraceOp::Outb, uint16_t(base + 1), 0x00}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(trace()[1 + i].op, TraceOp::Outb);
        EXPECT_EQ(trace()[1 + i].port, base + 4 + i);
        EXPECT_EQ(trace()[1 + i].value, c.bytes[i]) << "register base+" << 4 + i;
        EXPECT_EQ(cdrw::ide_io_buffer[4 + i], c.bytes[i]);
    }
    EXPECT_EQ(cdrw::byte_count_save, c.byte_count) << "the count is only read";
}

INSTANTIATE_TEST_SUITE_P(Counts, TaskFileTest,
                         ::testing::Values(TaskFileCase{40960, 0xB0, 1, {0x00, 0xA0, 0xB0, 0xA0}},
                                           TaskFileCase{38, 0xA0, 0, {0x26, 0x00, 0xA0, 0xA0}},
                                           TaskFileCase{0x12345, 0xA0, 2, {0x45, 0x23, 0xA0, 0xA0}},
                                           TaskFileCase{
                                               0xFFFF, 0xB0, 3, {0xFF, 0xFF, 0xB0, 0xA0}}));

// --- Time-outs -------------------------------------------------------------------

// The tick after entry at which a wait of `limit` seconds starting at tick
// `start` gives up, worked out in the single precision the clock readings are
// kept in.
int timeout_tick(int32_t start, float limit) {
    const float deadline = static_cast<float>(start / 18.2) + limit;
    int ticks = 1;
    while (static_cast<float>((start + ticks) / 18.2) < deadline)
        ++ticks;
    return ticks;
}

struct TimeoutCase {
    const char *what;
    int32_t start_tick;
    int expected_ticks; // 0: work it out with timeout_tick
    float limit;
    std::function<int()> wait;
    emupc::CdrwConfig drive;
};

emupc::CdrwConfig busy_drive() {
    emupc::CdrwConfig drive;
    drive.bsy_stuck = emupc::Phase::Start;
    return drive;
}

emupc::CdrwConfig drq_drive() {
    emupc::CdrwConfig drive;
    drive.drq_stuck = emupc::Phase::Start;
    return drive;
}

class TimeoutTest : public EmulatedPcTest, public ::testing::WithParamInterface<TimeoutCase> {};

// A wait gives up at the first tick whose reading is not below the deadline,
// and only then.
TEST_P(TimeoutTest, GivesUpAtTheTickOfItsLimit) {
    const TimeoutCase &c = GetParam();
    start_with_drive(0, c.drive);
    prepare(0);
    run_to_tick(c.start_tick);
    clear_trace();

    EXPECT_EQ(c.wait(), 0) << c.what;

    const int32_t elapsed = pc().clock().ticks() - c.start_tick;
    const int expected =
        c.expected_ticks != 0 ? c.expected_ticks : timeout_tick(c.start_tick, c.limit);
    EXPECT_EQ(elapsed, expected) << c.what << " from tick " << c.start_tick;
    EXPECT_EQ(cdrw::time_out, static_cast<float>(c.start_tick / 18.2) + c.limit);
    EXPECT_FALSE(cdrw::now_time < cdrw::time_out);
    if (c.limit == 5.0f) {
        EXPECT_TRUE(expected == 91 || expected == 92) << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TimeoutTest,
    ::testing::Values(
        TimeoutCase{"busy 2.0 s", 0, 37, 2.0f, [] { return cdrw::wait_for_busy_low(); },
                    busy_drive()},
        TimeoutCase{"busy 2.0 s", 1234, 37, 2.0f, [] { return cdrw::wait_for_busy_low(); },
                    busy_drive()},
        TimeoutCase{"drq(0) 1.0 s", 0, 19, 1.0f, [] { return cdrw::wait_for_drq(0); }, drq_drive()},
        TimeoutCase{"drq(1) 1.0 s", 77, 19, 1.0f, [] { return cdrw::wait_for_drq(1); }, {}},
        TimeoutCase{"int 0.1 s", 0, 2, 0.1f, [] { return cdrw::wait_for_int(0.1f); }, {}},
        TimeoutCase{"int 0.1 s", 500, 2, 0.1f, [] { return cdrw::wait_for_int(0.1f); }, {}},
        TimeoutCase{
            "int or drq 2.0 s", 3, 37, 2.0f, [] { return cdrw::wait_for_int_or_drq(2.0f); }, {}},
        // 18.2 x 5.0 is whole: from tick 0 the reading at 91 ticks rounds to
        // the deadline, from tick 11 it rounds below it and 92 are needed.
        TimeoutCase{"int 5.0 s", 0, 0, 5.0f, [] { return cdrw::wait_for_int(5.0f); }, {}},
        TimeoutCase{"int 5.0 s", 11, 0, 5.0f, [] { return cdrw::wait_for_int(5.0f); }, {}},
        TimeoutCase{"int 5.0 s", 26, 0, 5.0f, [] { return cdrw::wait_for_int(5.0f); }, {}},
        TimeoutCase{"int 5.0 s", 3, 0, 5.0f, [] { return cdrw::wait_for_int(5.0f); }, {}}));

TEST(TimeoutTick, FiveSecondsEndAtTheNinetyFirstOrSecondTickDependingOnTheStart) {
    EXPECT_EQ(timeout_tick(0, 5.0f), 91);
    EXPECT_EQ(timeout_tick(11, 5.0f), 92);
}

} // namespace
