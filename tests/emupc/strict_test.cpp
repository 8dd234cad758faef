// The emulated PC as demanding as real drives and controllers: busy status,
// Features, short takes, commands while DRQ, the floating bus, a late
// acknowledge and spurious vectors, each seen at the ports.
#include <gtest/gtest.h>

#include "emulated_host.h"

namespace emupc_test {
namespace {

using emupc::kStatusBsy;
using emupc::kStatusDrq;

constexpr uint16_t kStatus = 0x1F7;
constexpr uint16_t kError = 0x1F1;
constexpr uint16_t kReason = 0x1F2;
constexpr uint16_t kCountLow = 0x1F4;
constexpr uint16_t kCountHigh = 0x1F5;

void packet_command(EmulatedHost &host, uint16_t limit) {
    host.out(kCountLow, static_cast<uint8_t>(limit));
    host.out(kCountHigh, static_cast<uint8_t>(limit >> 8));
    host.out(kStatus, emupc::kCmdPacket);
}

// Power-on and DEVICE RESET are busy for the whole reset time: every
// register reads the busy status until then, the signature only after.
TEST(Strict, PowerOnAndResetAreBusyForTheirWholeTime) {
    for (const char *busy : {"0x80", "0xD8"}) {
        SCOPED_TRACE(busy);
        EmulatedHost host(std::string("1 cdrw reset_us=5000 busy_status=") + busy);
        const uint8_t shown = static_cast<uint8_t>(std::stoi(busy, nullptr, 16));
        host.select(1);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "power-on" : "DEVICE RESET");
            const Micros start = host.pc().now();
            for (uint16_t port : {kStatus, kError, kReason, kCountLow, kCountHigh})
                EXPECT_EQ(host.in(port), shown) << std::hex << port;
            host.pass(start + 4990 - host.pc().now());
            EXPECT_EQ(host.in(kCountHigh), shown) << "still busy just before the end";
            host.pass(20);
            EXPECT_EQ(host.in(kStatus), 0);
            EXPECT_EQ(host.in(kCountHigh), emupc::kAtapiSignatureHigh);
            EXPECT_EQ(host.in(kCountLow), emupc::kAtapiSignatureLow);
            EXPECT_EQ(host.in(kError), 0x01);
            host.out(kStatus, emupc::kCmdDeviceReset);
        }
        EXPECT_EQ(host.interrupts(), 0) << "neither raises an interrupt";
    }
}

// The drive reads Features at PACKET: DMA or overlap asked of a PIO-only
// drive aborts the command, as after a reset that left them standing.
struct FeaturesCase {
    const char *name;
    const char *machine;
    int write_features; // -1: none
    bool aborted;
};

class FeaturesTest : public ::testing::TestWithParam<FeaturesCase> {};

TEST_P(FeaturesTest, PacketAbortsOnDmaOrOverlap) {
    const FeaturesCase &c = GetParam();
    EmulatedHost host(c.machine);
    host.select(1);
    ASSERT_TRUE(host.poll_status(0, kStatusBsy, 0, 100000));
    if (c.write_features >= 0)
        host.out(kError, static_cast<uint8_t>(c.write_features));
    const int before = host.interrupts();
    packet_command(host, 36);
    host.pass(1000);
    if (c.aborted) {
        EXPECT_EQ(host.in(kStatus), 0x51);
        EXPECT_EQ(host.in(kReason), emupc::kReasonComplete);
        EXPECT_EQ(host.in(kError), emupc::kErrorAbrt);
        EXPECT_EQ(host.interrupts(), before + 1);
    } else {
        EXPECT_EQ(host.in(kStatus) & (kStatusBsy | kStatusDrq), kStatusDrq);
        EXPECT_EQ(host.in(kReason), emupc::kReasonPacket);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Features, FeaturesTest,
    ::testing::Values(FeaturesCase{"CleanAtStart", "1 cdrw", -1, false},
                      FeaturesCase{"DmaAtStart", "1 cdrw features_at_start=0x01", -1, true},
                      FeaturesCase{"OverlapAtStart", "1 cdrw features_at_start=0x02", -1, true},
                      FeaturesCase{"OtherBitsOnly", "1 cdrw features_at_start=0xFC", -1, false},
                      FeaturesCase{"WrittenZero", "1 cdrw features_at_start=0x03", 0x00, false},
                      FeaturesCase{"HostAsksDma", "1 cdrw", 0x01, true},
                      // One register: the diagnostic code 0x01 after the reset.
                      FeaturesCase{"SharedAfterReset", "1 cdrw error_features_shared=1", -1, true},
                      FeaturesCase{"SharedWrittenZero", "1 cdrw error_features_shared=1", 0x00,
                                   false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Strict, SharedRegisterShowsAFeaturesWriteInError) {
    EmulatedHost host("1 cdrw error_features_shared=1");
    host.select(1);
    ASSERT_TRUE(host.poll_status(0, kStatusBsy, 0, 100000));
    EXPECT_EQ(host.in(kError), 0x01);
    host.out(kError, 0x5A);
    EXPECT_EQ(host.in(kError), 0x5A);
    EmulatedHost apart("1 cdrw");
    apart.select(1);
    ASSERT_TRUE(apart.poll_status(0, kStatusBsy, 0, 100000));
    apart.out(kError, 0x5A);
    EXPECT_EQ(apart.in(kError), 0x01) << "Error and Features apart by default";
}

// A command written while the drive holds DRQ is ignored and counted; with
// ignore_when_drq=0 it is taken as before.
TEST(Strict, CommandWhileDrqIsIgnoredUnlessTurnedOff) {
    for (const bool ignore : {true, false}) {
        SCOPED_TRACE(ignore);
        EmulatedHost host(ignore ? "1 cdrw" : "1 cdrw ignore_when_drq=0");
        host.select(1);
        ASSERT_TRUE(host.poll_status(0, kStatusBsy, 0, 100000));
        packet_command(host, 36);
        ASSERT_TRUE(host.poll_status(0, kStatusBsy | kStatusDrq, kStatusDrq, 100000));
        host.out(kStatus, emupc::kCmdIdentify);
        host.pass(100);
        const emupc::IdeDevice &drive = *host.pc().device(1);
        EXPECT_EQ(drive.ignored_commands(), ignore ? 1u : 0u);
        EXPECT_EQ((host.in(kStatus)&kStatusDrq) != 0, ignore) << "still waiting for the packet";
    }
}

// The drive asks for part of the list only, then completes without error;
// the command layer never sees the list.
TEST(Strict, DataOutTakeCutsTheListShortWithoutError) {
    EmulatedHost host("1 cdrw data_out_take=300");
    host.pass(2000);
    const std::array<uint8_t, 4> signature = emupc::build_signature();
    CommandResult r = host.packet(1, upgrade_packet(signature, 0, 0, 1000), 1000, Direction::Out,
                                  std::vector<uint8_t>(1000, 1));
    EXPECT_TRUE(r.completed);
    EXPECT_FALSE(r.check());
    EXPECT_EQ(r.blocks, std::vector<uint32_t>{300});
    EXPECT_TRUE(host.pc().cdrw(1)->commands().banks_accepted().empty());
}

// Every register of a channel without devices reads the floating value.
TEST(Strict, EmptyChannelReadsTheFloat) {
    for (const int value : {0xFF, 0x7F, 0x00}) {
        SCOPED_TRACE(value);
        EmulatedHost host("1 cdrw\nbus float=" + std::to_string(value));
        for (uint16_t port = 0x171; port <= 0x177; ++port)
            EXPECT_EQ(host.in(port), value) << std::hex << port;
        EXPECT_EQ(host.inw(0x170), value | value << 8);
        EXPECT_NE(host.in(kCountHigh), value == 0xFF ? 0x7F : 0xFF) << "a channel with a device";
    }
}

// --- The interrupt controllers -------------------------------------------------------

// With the acknowledge N operations behind INTR, a request withdrawn in
// between (the drive's Status read) gives the slave's spurious vector, with
// only the master's cascade input in service; one that stays is taken at
// the Nth operation.
TEST(Strict, LateAcknowledgeOfAWithdrawnRequestGivesVector77) {
    for (const bool withdraw : {true, false}) {
        SCOPED_TRACE(withdraw);
        EmulatedHost host("1 cdrw packet_phase=interrupt\npic inta_delay_ops=3");
        host.set_acknowledge(false);
        host.select(1);
        ASSERT_TRUE(host.poll_status(0, kStatusBsy, 0, 100000));
        packet_command(host, 36);
        // Until the request stands: INTR seen, the acknowledge 3 operations away.
        for (int i = 0; i < 1000 && !host.pc().pic().interrupt_pending(); ++i)
            host.in(kReason);
        ASSERT_TRUE(host.pc().pic().interrupt_pending());
        ASSERT_EQ(host.interrupts(), 0);
        host.in(withdraw ? kStatus : kReason);
        host.in(kReason);
        EXPECT_EQ(host.interrupts(), 0);
        host.in(kReason);
        ASSERT_EQ(host.interrupts(), 1);
        EXPECT_EQ(host.delivered()[0], withdraw ? 0x77 : 0x76);
        EXPECT_EQ(host.pc().pic().master().isr(), 0x04);
        EXPECT_EQ(host.pc().pic().slave().isr(), withdraw ? 0x00 : 0x40);
    }
}

struct SpuriousCase {
    const char *name;
    const char *pic;
    int vector;
    uint8_t master_isr;
};

class SpuriousVectorTest : public ::testing::TestWithParam<SpuriousCase> {};

TEST_P(SpuriousVectorTest, ComesOnceAtItsTime) {
    const SpuriousCase &c = GetParam();
    EmulatedHost host(std::string("1 cdrw\n") + c.pic);
    host.set_acknowledge(false);
    host.pass(4990);
    EXPECT_EQ(host.interrupts(), 0);
    host.pass(20);
    ASSERT_EQ(host.interrupts(), 1);
    EXPECT_EQ(host.delivered()[0], c.vector);
    EXPECT_EQ(host.pc().pic().master().isr(), c.master_isr);
    EXPECT_EQ(host.pc().pic().slave().isr(), 0);
    host.pass(1000000);
    EXPECT_EQ(host.interrupts(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SpuriousVectorTest,
    ::testing::Values(SpuriousCase{"Irq15", "pic spurious=15 spurious_at_us=5000", 0x77, 0x04},
                      SpuriousCase{"Irq7", "pic spurious=7 spurious_at_us=5000", 0x0F, 0x00}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Strict, MachineFileRefusesBadStrictnessKeys) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1 cdrw busy_status=0x50", "m.txt:1: busy_status: 0x50 has bit 7 (BSY) clear"},
        {"1 cdrw data_out_take=0", "m.txt:1: data_out_take: 0 is outside 1 to 1048576"},
        {"1 cdrw ignore_when_drq=2", "m.txt:1: ignore_when_drq: 2 is outside 0 to 1"},
        {"pic spurious=8 spurious_at_us=1", "m.txt:1: spurious: 8 is neither 7 nor 15"},
        {"pic spurious=15", "m.txt:1: spurious= and spurious_at_us= go together"},
        {"pic spurious_at_us=10", "m.txt:1: spurious= and spurious_at_us= go together"},
        {"bus pull=1", "m.txt:1: unknown key 'pull' for bus (float)"},
        {"bus float=0x100", "m.txt:1: float: 0x100 is outside 0 to 255"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            emupc::parse_machine(text, "m.txt");
            ADD_FAILURE() << "accepted";
        } catch (const emupc::MachineFileError &error) {
            EXPECT_STREQ(error.what(), message.c_str());
        }
    }
}

} // namespace
} // namespace emupc_test
