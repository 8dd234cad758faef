// The emulated PC moves a string of data words to a device in one call where
// nothing can come between them, and one by one when a trace is kept. Every
// committed seed of the drive and plan targets (the hostile drive and the
// emulated CD-RW drive) must run the same both ways: same transcript, exit
// status, emulated time, drive events, upgrades and flash.
#include "fuzz/harness/drive_input.h"
#include "fuzz/harness/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Layout = void (*)(fuzz::Script &, fuzz::RunSetup &);

fuzz::RunResult run_seed(const std::vector<uint8_t> &input, Layout layout, bool word_by_word) {
    fuzz::Script script(input.data(), input.size());
    fuzz::RunSetup setup;
    layout(script, setup);
    setup.trace_in_memory = word_by_word;
    return fuzz::run_utility(setup, script);
}

void expect_every_seed_runs_as_word_by_word(const char *corpus, Layout layout) {
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> input{std::istreambuf_iterator<char>(file),
                                         std::istreambuf_iterator<char>()};
        const fuzz::RunResult batched = run_seed(input, layout, false);
        const fuzz::RunResult single = run_seed(input, layout, true);
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(batched.transcript, single.transcript);
        EXPECT_EQ(batched.status, single.status);
        EXPECT_EQ(batched.emulated, single.emulated);
        EXPECT_EQ(batched.drive_events, single.drive_events);
        EXPECT_EQ(batched.upgrades.programmings, single.upgrades.programmings);
        EXPECT_EQ(batched.upgrades.flash_commits, single.upgrades.flash_commits);
        EXPECT_EQ(batched.planned_flash, single.planned_flash);
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "no seeds in " << corpus;
}

TEST(BlockMoves, EveryDriveSeedRunsAsWordByWord) {
    expect_every_seed_runs_as_word_by_word(CDRW_FUZZ_DRIVE_CORPUS, fuzz::read_drive_layout);
}

TEST(BlockMoves, EveryPlanSeedRunsAsWordByWord) {
    expect_every_seed_runs_as_word_by_word(CDRW_FUZZ_PLAN_CORPUS, fuzz::read_plan_layout);
}

} // namespace
