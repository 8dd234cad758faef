// The drive's fault and timing knobs, each seen at the registers.
#include <gtest/gtest.h>

#include "../support/case_names.h"
#include "emulated_host.h"

namespace emupc_test {
namespace {

using casenames::operator<<;

using emupc::kStatusBsy;
using emupc::kStatusDrq;

// Issues PACKET on position 1 and returns the time from the command to the
// first DRQ; records whether an interrupt came while DRQ was still clear.
struct PacketPhaseSeen {
    bool drq = false;
    bool interrupt = false;
    bool interrupt_before_drq = false;
};

// Polls in steps of one microsecond, at most 2000 of them, and stops at the first DRQ. The
// interrupt count is read before the status in each step, so an interrupt that comes together with
// DRQ is not taken for an early one.
PacketPhaseSeen watch_packet_phase(EmulatedHost &host) {
    PacketPhaseSeen seen;
    host.select(1);
    EXPECT_TRUE(host.poll_status(0, kStatusBsy, 0, 100000)) << "power-on";
    host.out(0x1F4, 36);
    host.out(0x1F5, 0);
    host.out(0x1F7, emupc::kCmdPacket);
    const int before = host.interrupts();
    for (int i = 0; i < 2000 && !seen.drq; ++i) {
        const bool interrupted = host.interrupts() != before;
        // Alternate Status has the same bits as Status but leaves the drive's interrupt request
        // standing; a read of 0x1F7 here would withdraw the very request being watched for.
        const uint8_t status = host.pc().channel(0).device(1)->alternate_status();
        seen.drq = status & kStatusDrq;
        if (interrupted && !seen.drq)
            seen.interrupt_before_drq = true;
        host.pass(1);
    }
    // The loop ends as soon as DRQ shows; this wait lets an interrupt that follows DRQ still be
    // counted.
    host.pass(100);
    seen.interrupt = host.interrupts() != before;
    return seen;
}

TEST(Knobs, PacketPhaseAnnouncement) {
    struct Case {
        const char *machine;
        bool interrupt;
        bool interrupt_before_drq;
    };
    // The lag of 5 us in the last case spans several polling steps of 1 us, which is what lets the
    // poll see the interrupt while DRQ is still clear.
    for (const Case &c :
         {Case{"1 cdrw", false, false}, Case{"1 cdrw packet_phase=interrupt", true, false},
          Case{"1 cdrw packet_phase=interrupt_first packet_drq_lag_us=5", true, true}}) {
        SCOPED_TRACE(c.machine);
        EmulatedHost host(c.machine);
        const PacketPhaseSeen seen = watch_packet_phase(host);
        EXPECT_TRUE(seen.drq);
        EXPECT_EQ(seen.interrupt, c.interrupt);
        EXPECT_EQ(seen.interrupt_before_drq, c.interrupt_before_drq);
        EXPECT_EQ(host.in(0x1F2), emupc::kReasonPacket);
    }
}

// The command-level outcome of each knob on one INQUIRY (limit 38).
struct InquiryCase {
    const char *name;
    const char *machine;
    bool packet_taken;
    bool completed;
    int interrupts;
    std::vector<uint32_t> blocks;
    uint8_t error;
};

class InquiryKnobTest : public ::testing::TestWithParam<InquiryCase> {};

TEST_P(InquiryKnobTest, Outcome) {
    const InquiryCase &c = GetParam();
    EmulatedHost host(c.machine);
    CommandResult r = host.packet(1, inquiry_packet(38), 38, Direction::In, {}, 2000000);
    EXPECT_EQ(r.packet_taken, c.packet_taken);
    EXPECT_EQ(r.completed, c.completed);
    EXPECT_EQ(r.interrupts, c.interrupts);
    EXPECT_EQ(r.blocks, c.blocks);
    EXPECT_EQ(r.error, c.error);
}

// Plain is the measure for the rest: the default reply has 36 bytes, below the limit of 38, and
// brings one interrupt for the data and one for completion. Two blocks make it three interrupts,
// as in 600 + 600 = 1200 and 25 + 13 = 38. A refused command has the completion interrupt alone.
// Where an interrupt is held back or BSY sticks, completed is false and the counts show how far
// the command got.
INSTANTIATE_TEST_SUITE_P(
    Knobs, InquiryKnobTest,
    ::testing::Values(
        InquiryCase{"plain", "1 cdrw", true, true, 2, {36}, 0},
        InquiryCase{"bsy_stuck_packet", "1 cdrw bsy_stuck=packet", false, false, 0, {}, 0},
        InquiryCase{"bsy_stuck_complete", "1 cdrw bsy_stuck=complete", true, false, 1, {36}, 0},
        InquiryCase{"no_interrupt_data", "1 cdrw no_interrupt=data", true, false, 0, {}, 0},
        InquiryCase{
            "no_interrupt_complete", "1 cdrw no_interrupt=complete", true, false, 1, {36}, 0},
        InquiryCase{
            "refused_command", "1 cdrw refuse_command=0x12 error=0x54", true, true, 1, {}, 0x54},
        InquiryCase{"refusal_for_another_command",
                    "1 cdrw refuse_command=0x5A error=0x54",
                    true,
                    true,
                    2,
                    {36},
                    0},
        InquiryCase{"forced_block_above_510",
                    "1 cdrw data_in_total=1200 data_in_block=600",
                    true,
                    true,
                    3,
                    {600, 600},
                    0},
        InquiryCase{"more_than_the_buffer",
                    "1 cdrw data_in_total=41000 data_in_block=41000",
                    true,
                    true,
                    2,
                    {41000},
                    0},
        InquiryCase{"odd_block", "1 cdrw data_in_block=37", true, true, 2, {36}, 0},
        InquiryCase{"odd_blocks_split",
                    "1 cdrw inquiry_length=38 data_in_block=25",
                    true,
                    true,
                    3,
                    {25, 13},
                    0}),
    [](const auto &info) { return std::string(info.param.name); });

// A copy of a real drive answers with its replies as they came, within the
// allocation length; a MODE SENSE of another page is still refused.
TEST(Knobs, CopiedRepliesComeAsTheyStandWithinTheAllocation) {
    // Sixteen bytes: eight of header, then ACME and four spaces. An allocation of 12 therefore
    // cuts the reply right after ACME, and one of 38 returns the 16 bytes without padding.
    const std::string inquiry = "05800032"
                                "5B000000"
                                "41434D45"
                                "20202020";
    EmulatedHost host("1 cdrw inquiry=" + inquiry + " mode_sense=001200007000000011223344");
    CommandResult reply = host.packet(1, inquiry_packet(12), 12, Direction::In);
    EXPECT_EQ(reply.data,
              (std::vector<uint8_t>{0x05, 0x80, 0x00, 0x32, 0x5B, 0, 0, 0, 'A', 'C', 'M', 'E'}));
    EXPECT_EQ(host.packet(1, inquiry_packet(38), 38, Direction::In).data.size(), 16u);
    // The low six bits of 0xAA are page 0x2A, and bytes 7 and 8 are the allocation, 10. The stored
    // reply has 12 bytes, so 0x33 and 0x44 are cut off.
    reply = host.packet(1, {0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 10}, 10, Direction::In);
    EXPECT_EQ(reply.data,
              (std::vector<uint8_t>{0x00, 0x12, 0x00, 0x00, 0x70, 0, 0, 0, 0x11, 0x22}));
    EXPECT_TRUE(host.packet(1, {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 10}, 10, Direction::In).check());
}

TEST(Knobs, WrongReasonAtTheNamedPhaseAndCommand) {
    EmulatedHost host("1 cdrw wrong_reason=complete reason=0x07 on_command=0x5A");
    // The knob is limited to command 0x5A, so this INQUIRY ends with the true reason; the MODE
    // SENSE after it gets the wrong one and does not count as completed.
    EXPECT_EQ(host.packet(1, inquiry_packet(36), 36, Direction::In).reason, emupc::kReasonComplete);
    CommandResult sense = host.packet(1, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 24}, 24, Direction::In);
    EXPECT_EQ(sense.reason, 0x07);
    EXPECT_FALSE(sense.completed);

    // With no on_command the knob also acts on INQUIRY. The host finds a reason other than the
    // packet phase, and the packet is not taken.
    EmulatedHost packet_phase("1 cdrw wrong_reason=packet reason=2");
    EXPECT_FALSE(packet_phase.packet(1, inquiry_packet(36), 36, Direction::In).packet_taken);
}

TEST(Knobs, LateInterruptComesAfterTheRegisterChange) {
    EmulatedHost host("1 cdrw late_interrupt=data late_us=150000");
    CommandResult r = host.packet(1, inquiry_packet(36), 36, Direction::In);
    ASSERT_TRUE(r.completed);
    // Zero means that no interrupt has been found yet, so the first one in the trace is kept. If
    // there is none, the zero fails the last check.
    Micros int_at = 0;
    for (const emupc::TraceEvent &e : host.pc().trace().events()) {
        if (e.op == emupc::TraceOp::Int && int_at == 0)
            int_at = e.time;
    }
    const emupc::AtapiCdrw &drive = *host.pc().cdrw(1);
    EXPECT_EQ(drive.blocks(), std::vector<uint32_t>{36});
    EXPECT_GT(int_at, 150000u);
}

TEST(Knobs, DrqStuckAfterCompletionBlocksTheNextCommand) {
    EmulatedHost host("1 cdrw drq_stuck=complete");
    CommandResult first = host.packet(1, inquiry_packet(36), 36, Direction::In);
    EXPECT_TRUE(first.packet_taken);
    // The exact value also shows that BSY and ERR are clear: DRQ is the one bit out of place.
    EXPECT_EQ(host.in(0x1F7), emupc::kStatusDrdy | kStatusDrq);
    host.pass(2000000);
    EXPECT_EQ(host.in(0x1F7) & kStatusDrq, kStatusDrq);
    EXPECT_FALSE(host.packet(1, inquiry_packet(36), 36, Direction::In).packet_taken);
}

TEST(Knobs, BsyStuckAfterResetHidesTheSignature) {
    EmulatedHost host("1 cdrw bsy_stuck=reset");
    host.device_reset(1);
    host.pass(3000000);
    // After a reset 0x1F5 would hold the high byte of the signature; while BSY is set it reads as
    // the busy status instead.
    EXPECT_EQ(host.in(0x1F5), kStatusBsy);
    EXPECT_EQ(host.in(0x1F7), kStatusBsy);
}

TEST(Knobs, DataOutShapes) {
    struct Case {
        const char *machine;
        std::vector<uint32_t> blocks;
        Micros silent_at_least;
    };
    // The list has 0x03E8 = 1000 bytes. The surplus is added to the whole and not to each block:
    // with blocks of 300 and 2 extra, 1002 bytes are asked for as 300, 300, 300 and 102.
    for (const Case &c :
         {Case{"1 cdrw data_out_overask=10", {1010}, 0},
          Case{"1 cdrw data_out_block=300 data_out_overask=2", {300, 300, 300, 102}, 0},
          Case{"1 cdrw data_out_first_us=150000", {1000}, 150000}}) {
        SCOPED_TRACE(c.machine);
        EmulatedHost host(c.machine);
        const Micros start = host.pc().now();
        CommandResult r = host.packet(1, {0x55, 0x10, 0, 0, 0, 0, 0, 0x03, 0xE8}, 1000,
                                      Direction::Out, std::vector<uint8_t>(1000, 1));
        EXPECT_TRUE(r.completed);
        EXPECT_EQ(r.blocks, c.blocks);
        EXPECT_GE(host.pc().now() - start, c.silent_at_least);
    }
}

// With odd_words=floor a block of odd length ends after its integer half of
// words; with the default the host must move the padded word too.
TEST(Knobs, OddWordsFloorEndsTheBlockOneWordEarlier) {
    for (const char *words : {"ceil", "floor"}) {
        SCOPED_TRACE(words);
        EmulatedHost host(std::string("1 cdrw inquiry_length=38 data_in_block=37 odd_words=") +
                          words);
        host.select(1);
        ASSERT_TRUE(host.poll_status(0, kStatusBsy, 0, 100000)) << "power-on";
        host.out(0x1F4, 36);
        host.out(0x1F5, 0);
        host.out(0x1F7, emupc::kCmdPacket);
        ASSERT_TRUE(host.poll_status(0, kStatusDrq, kStatusDrq, 100000));
        const std::array<uint8_t, 12> packet = inquiry_packet(38);
        for (int w = 0; w < 6; ++w)
            host.outw(0x1F0, static_cast<uint16_t>(packet[2 * w] | packet[2 * w + 1] << 8));
        ASSERT_TRUE(host.poll_status(0, kStatusBsy | kStatusDrq, kStatusDrq, 100000));
        // 18 words are 36 bytes of the 37-byte block. Rounded up, the block takes 19 words, so one
        // is outstanding and DRQ stays; rounded down, it takes 18 and DRQ drops.
        for (int w = 0; w < 18; ++w)
            host.inw(0x1F0);
        EXPECT_EQ(host.in(0x1F7) & kStatusDrq, std::string(words) == "ceil" ? kStatusDrq : 0);
    }
}

TEST(Knobs, SpuriousInterruptsWhileIdle) {
    EmulatedHost host("1 cdrw spurious_us=10000");
    host.select(1);
    // Reading Status withdraws the drive's request. The interrupt controller is edge-triggered, so
    // without the read in the loop the next spurious request would make no new edge and would not
    // be counted.
    host.in(0x1F7);
    for (int i = 0; i < 5; ++i) {
        host.pass(10000);
        host.in(0x1F7);
    }
    EXPECT_EQ(host.interrupts(), 5);
    EXPECT_EQ(host.pc().cdrw(1)->spurious_interrupts(), 5u);
}

} // namespace
} // namespace emupc_test
