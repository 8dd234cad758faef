// What the drive reports after a power-on, a reset or a disc that goes in:
// UNIT ATTENTION once per event to the first command that is not INQUIRY or
// REQUEST SENSE, NOT READY while the disc spins up; seen at the ports.
#include <gtest/gtest.h>

#include "emulated_host.h"

namespace emupc_test {
namespace {

const std::array<uint8_t, 12> kModeSense = {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 28};
const std::array<uint8_t, 12> kTestUnitReady = {0x00};
const std::array<uint8_t, 12> kRequestSense = {0x03, 0, 0, 0, 18};

// What one command met: "good", or the Error register and the sense
// REQUEST SENSE reports right after as "EE KK/AA/QQ".
std::string outcome(EmulatedHost &host, const std::array<uint8_t, 12> &packet) {
    const bool in = packet[0] != 0x00;
    const CommandResult result =
        host.packet(1, packet, 0xFFFE, in ? Direction::In : Direction::None);
    if (!result.completed)
        return "no completion";
    if (!result.check())
        return "good";
    const CommandResult sense = host.packet(1, kRequestSense, 18, Direction::In);
    char text[32];
    std::snprintf(text, sizeof text, "%02X %X/%02X/%02X", result.error, sense.data.at(2),
                  sense.data.at(12), sense.data.at(13));
    return text;
}

TEST(Attention, OncePerEventToTheFirstCommandThatIsNotInquiry) {
    EmulatedHost host("1 cdrw attention_at_start=1 attention_after_reset=1");
    host.pass(2000);
    EXPECT_EQ(outcome(host, inquiry_packet(36)), "good") << "INQUIRY is answered anyway";
    host.device_reset(1);
    host.pass(2000);
    EXPECT_EQ(outcome(host, kModeSense), "64 6/29/00") << "the power-on's";
    EXPECT_EQ(outcome(host, kModeSense), "64 6/29/00") << "the reset's, behind it";
    EXPECT_EQ(outcome(host, kModeSense), "good");
}

TEST(Attention, RequestSenseReportsAPendingOneAndEndsIt) {
    EmulatedHost host("1 cdrw attention_at_start=1");
    host.pass(2000);
    const CommandResult sense = host.packet(1, kRequestSense, 18, Direction::In);
    ASSERT_FALSE(sense.check());
    EXPECT_EQ(sense.data.at(2), 6);
    EXPECT_EQ(sense.data.at(12), 0x29);
    EXPECT_EQ(outcome(host, kTestUnitReady), "good");
}

TEST(Attention, NotReadyWhileTheDiscSpinsUpThenTheChange) {
    EmulatedHost host("1 cdrw disc_in_us=100000 spin_up_us=500000");
    host.pass(2000);
    EXPECT_EQ(outcome(host, kTestUnitReady), "good") << "before the disc goes in";
    host.pass(200000 - host.pc().now());
    EXPECT_EQ(outcome(host, kTestUnitReady), "24 2/04/01");
    EXPECT_EQ(outcome(host, inquiry_packet(36)), "good") << "INQUIRY is answered anyway";
    host.pass(700000 - host.pc().now());
    EXPECT_EQ(outcome(host, kTestUnitReady), "64 6/28/00");
    EXPECT_EQ(outcome(host, kTestUnitReady), "good");
}

// A bank that meets an event is refused and leaves the download where it
// was: the same bank again goes on from there.
TEST(Attention, ABankThatMeetsOneIsRefusedAndCanBeSentAgain) {
    EmulatedHost host("1 cdrw attention_at_start=1");
    host.pass(2000);
    const std::array<uint8_t, 4> signature = emupc::build_signature();
    const std::vector<uint8_t> bank(emupc::kBankBytes, 0);
    const CommandResult refused =
        host.packet(1, upgrade_packet(signature, 0, 0), 0xFFFE, Direction::Out, bank);
    EXPECT_TRUE(refused.check());
    EXPECT_EQ(refused.error, 0x64);
    EXPECT_FALSE(
        host.packet(1, upgrade_packet(signature, 0, 0), 0xFFFE, Direction::Out, bank).check());
    const emupc::ScsiCdrw &commands = host.pc().cdrw(1)->commands();
    EXPECT_EQ(commands.banks_received(), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(commands.banks_accepted(), (std::vector<uint8_t>{0}));
}

} // namespace
} // namespace emupc_test
