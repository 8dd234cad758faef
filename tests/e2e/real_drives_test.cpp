// Whole runs against drives and controllers that behave as the ATA/ATAPI and
// 8259A standards allow rather than as kindly as the default machine: busy
// status values, stale Features, short parameter-list takes, floating
// channels, spurious vectors and a late interrupt acknowledge.
#include "machines.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

using e2e::operator<<;

const std::vector<int> ALL_BANKS = {0, 1, 2, 3, 4, 5, LAST_BANK};

void expect_upgraded(const Outcome &outcome, const TempDir &dir, int position) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.screen.find_row(SUCCESS), 0) << outcome.screen.text();
    EXPECT_EQ(outcome.screen.find_row("New firmware upgrade fail."), 0);
    EXPECT_TRUE(read_file(flash_of(dir, position)) == build_payload()) << "flash differs";
    EXPECT_EQ(bank_numbers(outcome.trace, channel_base(position)), ALL_BANKS);
    expect_masks_restored(outcome);
}

// --- Drives that the utility's steps failed before ---------------------------------

struct StrictCase {
    const char *name;
    const char *knobs;
};

class StrictDrive : public testing::TestWithParam<StrictCase> {};

TEST_P(StrictDrive, DefaultUpgradeSucceeds) {
    TempDir dir;
    const Outcome outcome = run(dir, invoke({}, pic_line() + cdrw(dir, 1, GetParam().knobs)));
    expect_upgraded(outcome, dir, 1);
    EXPECT_NE(outcome.screen.find_row(std::string("Drive 0 : ") + LABEL), 0)
        << outcome.screen.text();
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, StrictDrive,
    testing::Values(StrictCase{"InterruptWithPacketDrq", "packet_phase=interrupt"},
                    StrictCase{"BusyReadsD8", "busy_status=0xD8"},
                    StrictCase{"BusyReads88", "busy_status=0x88"},
                    StrictCase{"BusyReads89", "busy_status=0x89"},
                    StrictCase{"StaleDmaAndOverlapFeatures", "features_at_start=0x03"},
                    StrictCase{"ErrorAndFeaturesShared", "error_features_shared=1"},
                    // Nothing but the banks reaches the drive inside the download.
                    StrictCase{"AbortsOnInterveningCommands", "abort_on_intervening=1"},
                    StrictCase{"AllAtOnce", "packet_phase=interrupt busy_status=0xD8 "
                                            "error_features_shared=1 features_at_start=0x01"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every PACKET command goes with Features 0, written before the byte count.
TEST(StrictDrive, EveryPacketCommandWritesFeaturesZeroFirst) {
    TempDir dir;
    const Outcome outcome = run(dir, invoke({}, pic_line() + "0 disk\n" + cdrw(dir, 1)));
    ASSERT_EQ(outcome.status, 0);
    const std::vector<TraceEvent> &events = outcome.trace.events();
    int packets = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TraceEvent &e = events[i];
        if (e.op != "outb" || e.port != PRIMARY_BASE + 7 || e.value != 0xA0)
            continue;
        ++packets;
        ASSERT_GE(i, 4u);
        const std::uint32_t ports[] = {PRIMARY_BASE + 1, PRIMARY_BASE + 4, PRIMARY_BASE + 5,
                                       PRIMARY_BASE + 6};
        for (std::size_t k = 0; k < 4; ++k) {
            const TraceEvent &before = events[i - 4 + k];
            EXPECT_EQ(before.op, "outb");
            EXPECT_EQ(before.port, ports[k]) << "PACKET command " << packets;
        }
        EXPECT_EQ(events[i - 4].value, 0u);
    }
    EXPECT_EQ(packets, 2 + 7) << "INQUIRY, MODE SENSE and seven banks";
}

// A drive that takes part of a bank and completes without error did not get
// the bank: the run ends through the refusal path before bank 0xFF.
struct ShortTakeCase {
    const char *name;
    int take;
};

class ShortTake : public testing::TestWithParam<ShortTakeCase> {};

TEST_P(ShortTake, EndsAsAFailedBankAndNeverSendsTheLast) {
    TempDir dir;
    const Bytes old_flash = pattern(IMAGE_SIZE, 17);
    write_file(flash_of(dir, 1), old_flash);
    const std::string knob = "data_out_take=" + std::to_string(GetParam().take);
    const Outcome outcome = run_twice(dir, invoke({}, pic_line() + cdrw(dir, 1, knob)));

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(bank_numbers(outcome.trace, PRIMARY_BASE), std::vector<int>{0});
    const std::vector<std::string> rows = rows_from(outcome.screen, 1);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(rows.end() - 2, rows.end()),
              (std::vector<std::string>{"New firmware upgrade fail.", RESTART}))
        << outcome.screen.text();
    EXPECT_EQ(outcome.screen.attribute_of("New firmware upgrade fail."), ATTR_RED);
    EXPECT_EQ(outcome.screen.find_row(SUCCESS), 0);
    EXPECT_EQ(outcome.screen.find_row(POWER), 0);
    EXPECT_TRUE(read_file(flash_of(dir, 1)) == old_flash) << "flash changed";
    expect_masks_restored(outcome);
    expect_vectors_restored(outcome);
}

INSTANTIATE_TEST_SUITE_P(Takes, ShortTake,
                         testing::Values(ShortTakeCase{"OneBlock", 512},
                                         ShortTakeCase{"AllButOneWord", 40958}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Channels without devices --------------------------------------------------------

// What an empty channel reads changes no step: the same screen and the same
// port accesses as with a floating bus of 0xFF.
TEST(EmptyChannel, EveryFloatValueGivesTodaysRun) {
    TempDir reference_dir;
    const Outcome reference = run(reference_dir, invoke({}, pic_line() + cdrw(reference_dir, 1)));
    ASSERT_NE(reference.screen.find_row(SUCCESS), 0);
    for (const char *value : {"0xFF", "0x7F", "0x00"}) {
        SCOPED_TRACE(value);
        TempDir dir;
        const Outcome outcome = run(
            dir, invoke({}, pic_line() + std::string("bus float=") + value + "\n" + cdrw(dir, 1)));
        expect_upgraded(outcome, dir, 1);
        EXPECT_EQ(without_elapsed(outcome.screen.text()), without_elapsed(reference.screen.text()));
        const auto &a = outcome.trace.events();
        const auto &b = reference.trace.events();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].op, b[i].op) << "event " << i;
            ASSERT_EQ(a[i].port, b[i].port) << "event " << i;
        }
        for (int position : {2, 3})
            EXPECT_EQ(outcome.trace.position_commands(position).size(), 1u)
                << "DEVICE RESET only, position " << position;
    }
}

TEST(EmptyChannel, NoDeviceAtAllForEveryFloatValue) {
    for (const char *value : {"0xFF", "0x7F", "0x00"}) {
        SCOPED_TRACE(value);
        TempDir dir;
        const Outcome outcome =
            run(dir, invoke({}, pic_line() + std::string("bus float=") + value + "\n"));
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(rows_from(outcome.screen, 1),
                  (std::vector<std::string>{BANNER, DETECTING, CHANNEL_1_DONE, CHANNEL_2_DONE,
                                            "No CDRW drive are detected."}));
    }
}

// --- Discovery's 30 signature polls ---------------------------------------------------

// Polls come 100 ms apart from the DEVICE RESET on: the 30th at about 2.9 s.
struct PollCase {
    const char *name;
    int reset_us;
    bool found;
};

class SignaturePolls : public testing::TestWithParam<PollCase> {};

TEST_P(SignaturePolls, ThirtiethPollIsTheLast) {
    const PollCase &c = GetParam();
    TempDir dir;
    const Outcome outcome =
        run(dir, invoke({}, pic_line() + cdrw(dir, 0, "reset_us=" + std::to_string(c.reset_us))));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.screen.find_row("Total 1 drives detected") != 0, c.found)
        << outcome.screen.text();
    EXPECT_EQ(outcome.screen.find_row("No CDRW drive are detected.") != 0, !c.found);
}

INSTANTIATE_TEST_SUITE_P(ResetTimes, SignaturePolls,
                         testing::Values(PollCase{"ReadyBeforeThe30th", 2850000, true},
                                         PollCase{"ReadyAfterThe30th", 2950000, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SignaturePolls, EmptyPositionIsPolledExactlyThirtyTimes) {
    TempDir dir;
    const Outcome outcome = run(dir, invoke({}, pic_line()));
    ASSERT_EQ(outcome.status, 0);
    for (std::uint32_t base : {PRIMARY_BASE, SECONDARY_BASE}) {
        int polls = 0;
        for (const TraceEvent &e : outcome.trace.events())
            polls += e.op == "inb" && e.port == base + 5;
        EXPECT_EQ(polls, 2 * 30) << std::hex << base;
    }
}

// --- The saved masks before every bank ----------------------------------------------

// The bank loop writes the masks found at start back before each bank: after
// a wait the channel's line is closed, so the last writes before a bank's
// PACKET command show whether they were.
TEST(BankLoop, SavedMasksAreWrittenBackBeforeEveryBank) {
    TempDir dir;
    const Outcome outcome = run(dir, invoke({}, pic_line() + "0 disk\n" + cdrw(dir, 1)));
    ASSERT_EQ(outcome.status, 0);
    const std::vector<TraceEvent> &events = outcome.trace.events();
    std::vector<std::size_t> commands; // PACKET command writes, in order
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].op == "outb" && events[i].port == PRIMARY_BASE + 7 && events[i].value == 0xA0)
            commands.push_back(i);
    }
    ASSERT_EQ(commands.size(), 9u); // INQUIRY, MODE SENSE, seven banks
    for (std::size_t bank = 0; bank < 7; ++bank) {
        const std::size_t from = commands[bank + 1];
        const std::size_t to = commands[bank + 2];
        std::optional<std::size_t> master, slave;
        for (std::size_t i = from + 1; i < to; ++i) {
            if (events[i].op != "outb")
                continue;
            if (events[i].port == PIC_MASTER_MASK_PORT)
                master = i;
            if (events[i].port == PIC_SLAVE_MASK_PORT)
                slave = i;
        }
        ASSERT_TRUE(master && slave) << "bank " << bank;
        EXPECT_EQ(events[*master].value, START_MASTER_MASK) << "bank " << bank;
        EXPECT_EQ(events[*slave].value, START_SLAVE_MASK) << "bank " << bank;
        EXPECT_LT(*master, *slave) << "master first, bank " << bank;
    }
}

// --- Spurious vectors and a late acknowledge ------------------------------------------

struct SpuriousCase {
    const char *name;
    int irq;
    int at_us;
};

class SpuriousVector : public testing::TestWithParam<SpuriousCase> {};

// The secondary channel's handler sits on vector 0x77, which is also the
// slave's spurious vector.
TEST_P(SpuriousVector, UpgradeOnTheSecondaryChannelGoesThrough) {
    const SpuriousCase &c = GetParam();
    TempDir dir;
    const std::string pic =
        "pic master_mask=0x98 slave_mask=0x0E spurious=" + std::to_string(c.irq) +
        " spurious_at_us=" + std::to_string(c.at_us) + "\n";
    const Outcome outcome = run_twice(dir, invoke({}, pic + cdrw(dir, 2)));
    expect_upgraded(outcome, dir, 2);
    expect_vectors_restored(outcome);
    ASSERT_TRUE(outcome.in_service.has_value());
    EXPECT_EQ((*outcome.in_service)[0], 0) << "master in service at the end";
    EXPECT_EQ((*outcome.in_service)[1], 0) << "slave in service at the end";
    const std::uint32_t vector = c.irq == 15 ? 0x77 : 0x0F;
    bool seen = false;
    for (const TraceEvent &e : outcome.trace.events())
        seen = seen ||
               (e.op == "int" && e.port == vector && e.microseconds >= std::uint64_t(c.at_us) &&
                e.microseconds < std::uint64_t(c.at_us) + 1000);
    EXPECT_TRUE(seen) << "no spurious vector delivered";
}

INSTANTIATE_TEST_SUITE_P(Times, SpuriousVector,
                         testing::Values(SpuriousCase{"Irq15DuringInquiry", 15, 6100200},
                                         SpuriousCase{"Irq15DuringMidBank", 15, 9150000},
                                         SpuriousCase{"Irq15WhileProgramming", 15, 20000000},
                                         SpuriousCase{"Irq7MidBank", 7, 9150000}),
                         [](const auto &info) { return std::string(info.param.name); });

// With the acknowledge some operations behind INTR, a Status read with the
// line open withdraws the primary drive's request before it is taken: the
// slave hands out vector 0x77, where the secondary channel's handler sits.
TEST(InterruptAcknowledgeDelay, PrimaryUpgradeWithBothChannelsHooked) {
    for (int ops : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE(ops);
        TempDir dir;
        const std::string pic =
            "pic master_mask=0x98 slave_mask=0x0E inta_delay_ops=" + std::to_string(ops) + "\n";
        const Outcome outcome = run_twice(
            dir, invoke({}, pic + cdrw(dir, 0, "packet_phase=interrupt") + cdrw(dir, 2), "0\nq\n"));
        expect_upgraded(outcome, dir, 0);
        ASSERT_TRUE(outcome.in_service.has_value());
        EXPECT_EQ((*outcome.in_service)[0], 0);
        EXPECT_EQ((*outcome.in_service)[1], 0);
    }
}

} // namespace
} // namespace e2e
