// The emulated PC moves a string of data words to a device in one call where
// nothing can come between them, and one by one when a trace is kept. Every
// committed seed of the drive target must run the same both ways: same
// transcript, exit status, emulated time, drive events and upgrades.
#include "fuzz/harness/drive_input.h"
#include "fuzz/harness/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

fuzz::RunResult run_seed(const std::vector<uint8_t> &input, bool word_by_word) {
    fuzz::Script script(input.data(), input.size());
    fuzz::RunSetup setup;
    fuzz::read_drive_layout(script, setup);
    setup.trace_in_memory = word_by_word;
    return fuzz::run_utility(setup, script);
}

TEST(BlockMoves, EveryDriveSeedRunsAsWordByWord) {
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(CDRW_FUZZ_DRIVE_CORPUS)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> input{std::istreambuf_iterator<char>(file),
                                         std::istreambuf_iterator<char>()};
        const fuzz::RunResult batched = run_seed(input, false);
        const fuzz::RunResult single = run_seed(input, true);
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(batched.transcript, single.transcript);
        EXPECT_EQ(batched.status, single.status);
        EXPECT_EQ(batched.emulated, single.emulated);
        EXPECT_EQ(batched.drive_events, single.drive_events);
        EXPECT_EQ(batched.upgrades.programmings, single.upgrades.programmings);
        EXPECT_EQ(batched.upgrades.flash_commits, single.upgrades.flash_commits);
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "no seeds in " << CDRW_FUZZ_DRIVE_CORPUS;
}

} // namespace
