// The plan target's fault plans are filled from the input: each case's input
// is the plan layout (harness/drive_input.h) of one sound drive at the
// primary slave, five zero bytes, then sound decisions up to the one that
// picks the fault. The drive asks, in order: spurious interrupts (0), the
// power-on and reset phases (1, 2), then for each command its packet phase,
// its own decision, its data blocks, for a bank the bank's refusal, for the
// last bank the flash, and its completion. The INQUIRY's packet is decision
// 3, bank 0's command 11 to 15, the last bank's flash 45.
#include "../support/case_names.h"
#include "fuzz/harness/drive_input.h"
#include "fuzz/harness/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using casenames::operator<<;

enum class Flash { Erased, Image, NotImage };

struct PlannedFault {
    const char *name;
    size_t decision;            // the decision that picks the fault
    std::vector<uint8_t> bytes; // the choice and its values
    const char *row;            // a row the transcript must show
    Flash flash;
};

constexpr size_t kLayoutBytes = 5;
constexpr size_t kPrimarySlave = 1;

class PlanFault : public testing::TestWithParam<PlannedFault> {};

TEST_P(PlanFault, ReachesTheDriveFromTheInput) {
    const PlannedFault &fault = GetParam();
    std::vector<uint8_t> input(kLayoutBytes + fault.decision, 0);
    input.insert(input.end(), fault.bytes.begin(), fault.bytes.end());
    fuzz::Script script(input.data(), input.size());
    fuzz::RunSetup setup;
    fuzz::read_plan_layout(script, setup);
    const fuzz::RunResult result = fuzz::run_utility(setup, script);

    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.transcript.find("\n" + std::string(fault.row) + "\n"), std::string::npos)
        << result.transcript;
    EXPECT_EQ(script.perturbed(), !fault.bytes.empty());
    const std::vector<uint8_t> &flash = result.planned_flash[kPrimarySlave];
    ASSERT_EQ(flash.size(), setup.image.content->size());
    switch (fault.flash) {
    case Flash::Erased:
        EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
        break;
    case Flash::Image:
        EXPECT_TRUE(flash == *setup.image.content);
        break;
    case Flash::NotImage:
        EXPECT_FALSE(flash == *setup.image.content);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    PlanTarget, PlanFault,
    testing::Values(
        PlannedFault{"sound", 0, {}, "New firmware upgrade successfully.", Flash::Image},
        // Spurious interrupts every 50 ms while idle: a sound host ignores them.
        PlannedFault{
            "spurious_interrupts", 0, {1, 4}, "New firmware upgrade successfully.", Flash::Image},
        PlannedFault{"stuck_busy_at_the_inquiry_packet",
                     3,
                     {1},
                     "No CDRW drive are detected.",
                     Flash::Erased},
        PlannedFault{"inquiry_reply_of_16_bytes",
                     4,
                     {2, 16, 0},
                     "No CDRW drives can be upgraded.",
                     Flash::Erased},
        PlannedFault{"bank_0_asks_16_bytes_more",
                     12,
                     {3, 0x0F},
                     "New firmware upgrade fail.",
                     Flash::Erased},
        PlannedFault{"wrong_reason_at_bank_0_completion",
                     15,
                     {3, 0},
                     "New firmware upgrade fail.",
                     Flash::Erased},
        PlannedFault{"bank_5_refused", 39, {1, 0x60}, "New firmware upgrade fail.", Flash::Erased},
        // DRQ held from the last bank's packet on: the drive programs and
        // keeps the image, but its completion with DRQ set is no success.
        PlannedFault{"stuck_drq_from_the_last_bank_packet",
                     41,
                     {2},
                     "New firmware upgrade fail.",
                     Flash::Image},
        // Programmed, and the verification finds other bytes: MEDIUM ERROR.
        PlannedFault{"flash_fails", 45, {1}, "New firmware upgrade fail.", Flash::NotImage}),
    [](const testing::TestParamInfo<PlannedFault> &info) { return std::string(info.param.name); });

// The plan target's committed seeds, replayed as the target reads them: a
// broken promise aborts the run.
TEST(PlanSeeds, KeepThePromises) {
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(CDRW_FUZZ_PLAN_CORPUS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> input{std::istreambuf_iterator<char>(file),
                                         std::istreambuf_iterator<char>()};
        SCOPED_TRACE(entry.path().filename().string());
        fuzz::Script script(input.data(), input.size());
        fuzz::RunSetup setup;
        fuzz::read_plan_layout(script, setup);
        EXPECT_EQ(fuzz::run_utility(setup, script).status, 0);
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "no seeds in " << CDRW_FUZZ_PLAN_CORPUS;
}

} // namespace
