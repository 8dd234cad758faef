// The drive and its fault plan: the drive asks its plan at every phase, with
// the command the phase belongs to once the packet is in, and does what the
// plan answers.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "emulated_host.h"

namespace emupc_test {
namespace {

using emupc::Phase;

struct Asked {
    Phase phase;
    std::optional<uint8_t> command;
    bool operator==(const Asked &other) const {
        return phase == other.phase && command == other.command;
    }
};

// A sound drive's plan that writes down every question, and answers one
// phase of one command with another interrupt reason.
class RecordingPlan : public emupc::FaultPlan {
  public:
    explicit RecordingPlan(std::vector<Asked> &asked) : asked_(asked) {}
    emupc::PhaseFault at(Phase phase, std::optional<uint8_t> command) const override {
        asked_.push_back({phase, command});
        emupc::PhaseFault fault;
        if (phase == Phase::Complete && command == emupc::kOpTestUnitReady)
            fault.reason = 0x07;
        return fault;
    }
    std::optional<uint8_t> refusal(uint8_t) const override { return std::nullopt; }
    std::optional<uint8_t> bank_refusal(uint8_t) const override { return std::nullopt; }
    bool flash_fails() const override { return false; }
    std::optional<size_t> reply_length() const override { return std::nullopt; }
    uint32_t overask() const override { return 0; }
    Micros spurious_interval() const override { return 0; }

  private:
    std::vector<Asked> &asked_;
};

TEST(FaultPlan, DriveAsksItsPlanAtEachPhaseAndFollowsTheAnswer) {
    std::vector<Asked> asked;
    EmulatedHost host("0 disk");
    host.pc().channel(0).attach(
        1, std::make_unique<emupc::AtapiCdrw>(host.pc().clock(), emupc::CdrwIdentity{},
                                              std::make_unique<RecordingPlan>(asked)));
    host.pass(100000);
    ASSERT_EQ(asked, (std::vector<Asked>{{Phase::Start, std::nullopt}}));

    asked.clear();
    const CommandResult inquiry = host.packet(1, inquiry_packet(36), 36, Direction::In);
    ASSERT_TRUE(inquiry.completed);
    EXPECT_EQ(inquiry.data.size(), 36u);
    EXPECT_EQ(asked, (std::vector<Asked>{{Phase::Packet, std::nullopt},
                                         {Phase::Data, emupc::kOpInquiry},
                                         {Phase::Complete, emupc::kOpInquiry}}));

    const CommandResult ready = host.packet(1, {emupc::kOpTestUnitReady}, 0, Direction::None);
    EXPECT_EQ(ready.reason, 0x07) << "the plan's reason at the completion";
}

} // namespace
} // namespace emupc_test
