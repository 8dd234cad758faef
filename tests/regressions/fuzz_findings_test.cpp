// Faults the fuzz targets found, replayed as the drive target reads its
// input (fuzz/harness/drive_input.h): the layout bytes, then the drives'
// answers (fuzz/harness/hostile_drive.cpp reads them in order, 0 meaning
// "behave normally").
#include "../support/case_names.h"
#include "fuzz/harness/drive_input.h"
#include "fuzz/harness/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using casenames::operator<<;

struct Finding {
    const char *name;
    std::vector<uint8_t> input;
    const char *row; // a row the transcript must show
};

fuzz::RunResult replay(const std::vector<uint8_t> &input) {
    fuzz::Script script(input.data(), input.size());
    fuzz::RunSetup setup;
    fuzz::read_drive_layout(script, setup);
    return fuzz::run_utility(setup, script);
}

bool shows_row(const std::string &transcript, const std::string &row) {
    return transcript.find("\n" + row + "\n") != std::string::npos;
}

class FuzzFinding : public testing::TestWithParam<Finding> {};

TEST_P(FuzzFinding, EndsWithThePromisesKept) {
    const Finding &finding = GetParam();
    const fuzz::RunResult result = replay(finding.input);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(shows_row(result.transcript, finding.row)) << result.transcript;
}

INSTANTIATE_TEST_SUITE_P(
    DriveTarget, FuzzFinding,
    testing::Values(
        // A drive that answers the INQUIRY with blocks of one byte, without
        // end: no word moves, so the phase went on for ever. The bytes are now
        // counted as announced and the INQUIRY fails past 40960 of them.
        Finding{"one_byte_blocks_without_end",
                {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0},
                "No CDRW drive are detected."},
        // The same drive answering in blocks of three bytes: one word moves
        // per block, and the phase ends at the buffer's end as before.
        Finding{"three_byte_blocks_without_end",
                {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 2},
                "No CDRW drive are detected."},
        // The MODE SENSE answered in blocks of one byte without end: the
        // utility gives the phase up past 40960 bytes and then, before the
        // first bank, polls Status for DRQ to clear while the drive goes on
        // offering blocks. Polling Status is no taking of a block.
        Finding{"status_polled_after_a_phase_given_up",
                {0x82, 0x8E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x00},
                "New firmware upgrade fail."},
        // A sound drive: the whole download, reported once.
        Finding{"sound_drive", {0x02}, "New firmware upgrade successfully."},
        // A drive that asks for 512 bytes of each bank and completes without
        // error: the host used to report the upgrade successful. Layout: the
        // drive's manner (normal), a short take of 1 + 0x01FF bytes.
        Finding{"short_take_completed", {0x02, 0, 0, 1, 0xFF, 0x01}, "New firmware upgrade fail."},
        // Four drives; the second takes 30217 bytes of each parameter list and
        // is led through banks 0 to 5 in blocks that ask for all. Bank 0xFF's
        // image data fits in its take and it programs its flash, but it took
        // less than the list: the upgrade fails, and that is no broken promise.
        Finding{"last_bank_taken_short_programmed",
                {0x2F, 0x39, 0x75, 0x75, 0x76, 0x76, 0x01, 0x08, 0x76, 0x76, 0x76, 0x76, 0x76, 0x76,
                 0x76, 0x76, 0x76, 0x76, 0x76, 0x76, 0x76, 0x76, 0x76, 0x76, 0xB6, 0x76, 0x76, 0x76,
                 0x76, 0x76, 0x76, 0x76, 0x76, 0x76, 0x07, 0x07, 0x76, 0x76, 0x76, 0x07, 0x07, 0x07,
                 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
                 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
                 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x05, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
                 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
                 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x76,
                 0x76, 0x76, 0x76, 0x76, 0xFC, 0x09, 0x39, 0x75, 0x75, 0xF4},
                "New firmware upgrade fail."},
        // A drive whose manner takes one byte of each parameter list, but
        // whose blocks ask for the whole bank at once: it took every byte, so
        // its banks are judged and programmed as any drive's. The hostile
        // drive used to count it short, program nothing and so call the
        // utility's (right) success a lost one.
        Finding{"short_take_made_whole_by_its_blocks",
                {0x00, 0x33, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x33,
                 0x00, 0xFF, 0xFF, 0x50, 0x00, 0x3D, 0x07, 0x03, 0x07, 0x25, 0x07, 0x03,
                 0x07, 0x25, 0x07, 0x03, 0x07, 0x07, 0x07, 0x07, 0x03, 0x07, 0x25, 0x07,
                 0x03, 0x07, 0x25, 0x07, 0x03, 0x07, 0x25, 0x07, 0x03},
                "New firmware upgrade successfully."},
        // Two sound drives, a spurious IRQ 15 at 6.536 s and the acknowledge
        // 10 operations late: bank 1's first data request came while the
        // utility polled, and the emulated clock jumped to the next tick
        // before the processor acknowledged it, past the phase's first
        // 0.1 s wait. A real processor acknowledges within instructions.
        Finding{
            "acknowledge_outlived_by_a_jump_of_time",
            {0x03, 0x00, 0x33, 0x00, 0x33, 0xFF, 0x4E, 0xFF, 0x03, 0xFF, 0x50, 0xFF, 0xFF, 0x19},
            "New firmware upgrade successfully."},
        // Every strictness of real drives at once (Status 0xD8 while busy,
        // Features 0x03 at reset, Error and Features shared, answers within a
        // microsecond), with the acknowledge 7 operations late and a spurious
        // IRQ 15 at 0.5 s: a legal drive, upgraded.
        Finding{"strict_drive_slow_acknowledge_spurious_irq15",
                {0x02, 0, 5, 0, 0, 2, 1, 0x88, 0x13, 1, 6},
                "New firmware upgrade successfully."}),
    [](const testing::TestParamInfo<Finding> &info) { return std::string(info.param.name); });

} // namespace
