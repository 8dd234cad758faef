// Faults the fuzz targets found, replayed as the drive target replays them:
// each case is the drive target's input, a layout byte and the drive's
// answers (fuzz/harness/hostile_drive.cpp reads them in order, 0 meaning
// "behave normally").
#include "../support/case_names.h"
#include "fuzz/harness/fixtures.h"
#include "fuzz/harness/image_oracle.h"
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

// The drive target's reading of the first bytes: drives at the positions of
// the low four bits (0: the primary slave), an identity choice per drive, the
// masks choice, the image choice, then the drive's answers.
fuzz::RunResult replay(const std::vector<uint8_t> &input) {
    fuzz::Script script(input.data(), input.size());
    fuzz::RunSetup setup;
    setup.machine.positions = {};
    unsigned positions = script.byte() & 0x0F;
    if (positions == 0)
        positions = 0x02;
    for (int p = 0; p < 4; ++p) {
        if (positions & (1u << p)) {
            setup.hostile[static_cast<size_t>(p)] = true;
            setup.identities[static_cast<size_t>(p)] = fuzz::draw_identity(script);
        }
    }
    script.byte(); // masks as the BIOS leaves them
    script.byte(); // the image inside the executable
    setup.files.add(fuzz::kProgramPath, fuzz::MemFile{fuzz::executable_file()});
    setup.image =
        fuzz::predict_download(setup.files, fuzz::kProgramPath, true, fuzz::discovery_buffer())
            .facts;
    setup.answers = "0\n";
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

INSTANTIATE_TEST_SUITE_P(DriveTarget, FuzzFinding,
                         testing::Values(
                             // A drive that answers the INQUIRY with blocks of one byte, without
                             // end: no word moves, so the phase went on for ever. The bytes are now
                             // counted as announced and the INQUIRY fails past 40960 of them.
                             Finding{"one_byte_blocks_without_end",
                                     {0x02, 0, 0, 0, 0, 0, 0, 7, 0},
                                     "No CDRW drive are detected."},
                             // The same drive answering in blocks of three bytes: one word moves
                             // per block, and the phase ends at the buffer's end as before.
                             Finding{"three_byte_blocks_without_end",
                                     {0x02, 0, 0, 0, 0, 0, 0, 7, 2},
                                     "No CDRW drive are detected."},
                             // A sound drive: the whole download, reported once.
                             Finding{"sound_drive", {0x02}, "New firmware upgrade successfully."}),
                         [](const testing::TestParamInfo<Finding> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
