// Time, the trace, the open bus and memory of the emulated PC.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "emulated_host.h"

namespace emupc_test {
namespace {

TEST(Clock, TicksAtThePcTimerRate) {
    emupc::Clock clock;
    const Micros first = clock.next_tick();
    EXPECT_EQ(first, 54926u); // 65536 / 1193182 s, rounded up
    clock.advance_to(first - 1);
    EXPECT_EQ(clock.ticks(), 0);
    clock.advance_to(first);
    EXPECT_EQ(clock.ticks(), 1);
    clock.advance_to(1000000);
    // One second holds 1000000 / 54925.4 = 18.2 ticks, and only whole ones count.
    EXPECT_EQ(clock.ticks(), 18);
    clock.advance_to(3600ull * 1000000);
    EXPECT_EQ(clock.ticks(), 65543); // an hour: 1193182 * 3600 / 65536
}

TEST(Clock, EventsRunInTimeOrderAndCanBeCancelled) {
    emupc::Clock clock;
    std::string order;
    clock.schedule(30, [&] { order += "c"; });
    const auto cancelled = clock.schedule(20, [&] { order += "x"; });
    clock.schedule(10, [&] {
        order += "a";
        // Scheduled from inside a running event and due before c, so the same advance_to must
        // still run it, and ahead of c.
        clock.schedule(5, [&] { order += "b"; });
    });
    clock.cancel(cancelled);
    clock.advance_to(100);
    EXPECT_EQ(order, "abc");
    EXPECT_EQ(clock.now(), 100u);
}

TEST(Trace, LinesAndFile) {
    // Time is printed in decimal, port and value in hexadecimal without a prefix; an Int event
    // shows its vector and no value.
    EXPECT_EQ(emupc::format_event({12, emupc::TraceOp::Inb, 0x1F7, 0x50}), "12 inb 1f7 50");
    EXPECT_EQ(emupc::format_event({7, emupc::TraceOp::Outw, 0x170, 0xBEEF}), "7 outw 170 beef");
    EXPECT_EQ(emupc::format_event({1004, emupc::TraceOp::Int, 0x76, 0}), "1004 int 76");

    const std::string path = ::testing::TempDir() + "emupc_trace.txt";
    {
        EmulatedHost host("0 disk reset_us=100");
        host.pc().trace().open_file(path);
        host.device_reset(0);
        host.pass(200);
        host.pc().finish();
    }
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // The command at 6 plus reset_us=100 gives the interrupt at 106; the host then sends EOI to
    // the slave before the master.
    EXPECT_EQ(text.str(), "5 outb 1f6 a0\n6 outb 1f7 8\n106 int 76\n"
                          "107 outb a0 20\n108 outb 20 20\n");
}

TEST(Bus, UnclaimedPortsFloatAndAreCounted) {
    EmulatedHost host;
    // The check uses the difference from here, so earlier accesses do not matter; the word read
    // counts as one access.
    const uint64_t before = host.pc().bus().unclaimed_accesses();
    EXPECT_EQ(host.in(0x80), 0xFF);
    EXPECT_EQ(host.inw(0x300), 0xFFFF);
    host.out(0x80, 1);
    EXPECT_EQ(host.pc().bus().unclaimed_accesses() - before, 3u);
}

TEST(Memory, BiosFlagStartsClearAndAddressesWrapAtOneMegabyte) {
    EmulatedHost host;
    EXPECT_EQ(host.pc().peek(emupc::kBiosDataSegment, emupc::kBiosFixedDiskFlag), 0);
    host.pc().poke(0x0040, 0x008E, 0x80);
    EXPECT_EQ(host.pc().peek(0x0000, 0x048E), 0x80);
    // Segment times 16 plus offset is 0xFFFF0 + 0x10 = 0x100000, one past the last address of the
    // megabyte, so the write lands at 0.
    host.pc().poke(0xFFFF, 0x0010, 0x12);
    EXPECT_EQ(host.pc().peek(0x0000, 0x0000), 0x12);
}

} // namespace
} // namespace emupc_test
