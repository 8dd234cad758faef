// The registers' invariants: each one catches a state that breaks it, and
// the drive keeps them where it used to break one.
#include <gtest/gtest.h>

#include "emulated_host.h"
#include "emupc/ide_device.h"
#include "emupc/invariants.h"

namespace emupc_test {
namespace {

using emupc::Showing;
using emupc::ShownState;

constexpr const char *kBrokenErr = "ERR set exactly when Error is not zero";
constexpr const char *kBrokenDrq = "DRQ only in a data or packet phase";
constexpr const char *kBrokenReason = "interrupt reason consistent with the phase";

struct Case {
    const char *name;
    ShownState state;
    const char *broken; // nullptr: sound
};

// Status 0x48 DRDY|DRQ, 0x41 DRDY|ERR, 0x49 DRDY|DRQ|ERR, 0x40 DRDY.
const Case kShownCases[] = {
    {"sound data in", {Showing::DataIn, 0x48, 0x00, 0x02}, nullptr},
    {"sound check", {Showing::Completion, 0x41, 0x54, 0x03}, nullptr},
    {"reset's diagnostic code", {Showing::Signature, 0x00, 0x01, 0x01}, nullptr},
    {"aborted ATA command", {Showing::Signature, 0x41, 0x04, 0x01}, nullptr},
    {"stuck DRQ the plan asked for", {Showing::Completion, 0x48, 0x00, 0x03, true}, nullptr},
    {"wrong reason the plan asked for", {Showing::DataIn, 0x48, 0x00, 0x07, false, true}, nullptr},
    {"CHECK with Error 0", {Showing::Completion, 0x41, 0x00, 0x03}, kBrokenErr},
    {"good completion with an Error", {Showing::Completion, 0x40, 0x24, 0x03}, kBrokenErr},
    {"stale Error in the packet phase", {Showing::Packet, 0x48, 0x01, 0x01}, kBrokenErr},
    {"DRQ at a completion", {Showing::Completion, 0x48, 0x00, 0x03}, kBrokenDrq},
    {"DRQ beside the signature", {Showing::Signature, 0x49, 0x04, 0x01}, kBrokenDrq},
    {"data-out reason in data in", {Showing::DataIn, 0x48, 0x00, 0x00}, kBrokenReason},
    {"completion reason in the packet phase", {Showing::Packet, 0x48, 0x00, 0x03}, kBrokenReason},
    {"data-in reason at a completion", {Showing::Completion, 0x40, 0x00, 0x02}, kBrokenReason},
};

TEST(Invariants, EachBrokenStateIsNamedAndSoundOnesPass) {
    for (const Case &c : kShownCases) {
        SCOPED_TRACE(c.name);
        const char *broken = emupc::broken_invariant(c.state);
        EXPECT_STREQ(broken ? broken : "none", c.broken ? c.broken : "none");
    }
}

// A device that settles in whatever state it is given, as a faulty model would.
class FaultyDevice : public emupc::IdeDevice {
  public:
    explicit FaultyDevice(emupc::Clock &clock) : IdeDevice(clock) {}
    void command(uint8_t) override {}
    void soft_reset() override {}
    void show(const ShownState &state) {
        status_ = state.status;
        set_error(state.error);
        set_reg(emupc::Reg::SectorCount, state.reason);
        settled(state.showing, state.drq_forced, state.reason_forced);
    }
};

#ifdef CDRW_EMUPC_INVARIANTS
// `text` as a POSIX regular expression that matches it alone.
std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// The sanitizer build aborts at the state, naming the invariant, the
// device and its registers.
TEST(InvariantsDeathTest, TheSanitizerBuildAbortsAtABrokenState) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const Case &c : kShownCases) {
        if (!c.broken)
            continue;
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                emupc::Clock clock;
                FaultyDevice device(clock);
                device.set_name("position 3 (secondary slave)");
                device.show(c.state);
            },
            escaped(emupc::describe_broken(c.broken, "position 3 (secondary slave)", c.state)));
    }
}
#else
// The other builds carry the drive's deviations without a word.
TEST(Invariants, OnlyTheSanitizerBuildChecks) {
    emupc::Clock clock;
    FaultyDevice device(clock);
    for (const Case &c : kShownCases)
        device.show(c.state);
}
#endif

TEST(Invariants, TheMessageNamesInvariantDeviceAndRegisters) {
    EXPECT_EQ(emupc::describe_broken(kBrokenDrq, "position 1 (primary slave)",
                                     {Showing::Completion, 0x48, 0x00, 0x03}),
              "emupc: invariant broken: DRQ only in a data or packet phase: position 1 (primary "
              "slave): phase completion, Status 0x48, Error 0x00, Reason 0x03");
}

constexpr uint16_t kPrimaryStatus = 0x1F7;
constexpr uint16_t kPrimaryError = 0x1F1;

// The drive left a reset's diagnostic code, and a refused command's error,
// in Error while it asked for the next command's packet with ERR clear.
TEST(Invariants, ErrorIsClearOnceTheDriveTakesTheNextCommand) {
    EmulatedHost host("1 cdrw refuse_command=0x12 error=0x54");
    host.select(1);
    // Error and ERR as the drive asks for a packet; a reset ends that phase.
    const auto asking_for_a_packet = [&host] {
        host.out(0x1F4, 0xFE);
        host.out(0x1F5, 0xFF);
        host.out(kPrimaryStatus, emupc::kCmdPacket);
        EXPECT_TRUE(
            host.poll_status(0, emupc::kStatusBsy | emupc::kStatusDrq, emupc::kStatusDrq, 100000));
        const int shown = host.in(kPrimaryStatus)&emupc::kStatusErr ? 0x100 : 0;
        const int error = host.in(kPrimaryError);
        host.device_reset(1);
        EXPECT_TRUE(host.poll_status(0, emupc::kStatusBsy, 0, 100000));
        return shown | error;
    };
    ASSERT_TRUE(host.poll_status(0, emupc::kStatusBsy, 0, 100000));
    EXPECT_EQ(host.in(kPrimaryError), 0x01) << "the diagnostic code after power-on";
    EXPECT_EQ(asking_for_a_packet(), 0x00) << "after power-on";
    const CommandResult refused = host.packet(1, inquiry_packet(36), 36, Direction::In);
    ASSERT_TRUE(refused.check());
    ASSERT_EQ(refused.error, 0x54);
    EXPECT_EQ(asking_for_a_packet(), 0x00) << "after a refused INQUIRY";
}

} // namespace
} // namespace emupc_test
