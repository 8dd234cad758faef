// The operator dialogue with two and three listed drives: answers by number,
// refused numbers, quitting, and repeated upgrades in one run.
#include "machines.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace e2e {
namespace {

using e2e::operator<<;

// How often the text stands in the transcript, long rows joined again.
int count_rows(const std::string &transcript, const std::string &text) {
    const std::string joined = unwrapped(transcript);
    int count = 0;
    for (std::size_t at = joined.find(text); at != std::string::npos;
         at = joined.find(text, at + 1))
        ++count;
    return count;
}

bool flashed(const TempDir &dir, int position, const Bytes &image) {
    return read_file(flash_of(dir, position)) == image;
}

// The bank-0xFF packets of a run, in order over both channels, each with its
// checksum.
std::vector<unsigned> last_bank_checksums(const Trace &trace) {
    std::vector<unsigned> sums;
    for (std::uint32_t base : {PRIMARY_BASE, SECONDARY_BASE}) {
        for (const Bytes &p : download_packets(trace, base)) {
            if (p[6] == LAST_BANK)
                sums.push_back(static_cast<unsigned>(p[9] << 8 | p[10]));
        }
    }
    return sums;
}

// Three drives whose middle one has another identity: the listing shows 0
// and 2. Positions 0 and 1 on the primary channel, 2 on the secondary.
std::string three_drives(const TempDir &dir, const std::string &middle = "vendor=PHILIPS") {
    return pic_line() + cdrw(dir, 0) + cdrw(dir, 1, middle) + cdrw(dir, 2);
}

struct AnswerCase {
    const char *name;
    const char *input;
    std::vector<int> upgraded; // positions whose flash got the image
    int refusals;              // "Error drive number select"
    int not_fit;               // "This firmware version can not be updated."
};

class ThreeDrives : public testing::TestWithParam<AnswerCase> {};

TEST_P(ThreeDrives, AnswersChooseRefuseOrQuit) {
    const AnswerCase &c = GetParam();
    TempDir dir;
    const Outcome outcome = run_twice(dir, invoke({}, three_drives(dir), c.input));

    EXPECT_EQ(outcome.status, 0);
    const std::string listing = std::string("Drive 0 : ") + LABEL +
                                ", firmware version:AB2C\nDrive 2 : " + LABEL +
                                ", firmware version:AB2C\n";
    EXPECT_NE(outcome.out.find("Total 3 drives detected"), std::string::npos) << outcome.out;
    EXPECT_NE(trimmed_lines(outcome.out).find(listing), std::string::npos) << outcome.out;
    EXPECT_EQ(count_rows(outcome.out, WRONG_NUMBER), c.refusals) << outcome.out;
    EXPECT_EQ(count_rows(outcome.out, NOT_FIT), c.not_fit) << outcome.out;
    EXPECT_EQ(count_rows(outcome.out, SUCCESS), static_cast<int>(c.upgraded.size()));
    // The question comes again after every pass, refused or done.
    EXPECT_EQ(count_rows(outcome.out, QUESTION),
              c.refusals + c.not_fit + static_cast<int>(c.upgraded.size()) + 1);

    const Bytes payload = build_payload();
    for (int position : {0, 1, 2}) {
        const bool expected = std::count(c.upgraded.begin(), c.upgraded.end(), position) > 0;
        EXPECT_EQ(flashed(dir, position, payload), expected) << "position " << position;
    }
    // Every upgrade of the run is checked against the same expected checksum.
    const std::vector<unsigned> sums = last_bank_checksums(outcome.trace);
    EXPECT_EQ(sums.size(), c.upgraded.size());
    for (unsigned sum : sums)
        EXPECT_EQ(sum, byte_sum(payload));
    expect_masks_restored(outcome);
    expect_vectors_restored(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ThreeDrives,
    testing::Values(AnswerCase{"BothListedThenQuit", "2\n0\nq\n", {0, 2}, 0, 0},
                    AnswerCase{"UpperCaseQuit", "Q\n", {}, 0, 0},
                    AnswerCase{"QuitWordStartingWithQ", "quit\n", {}, 0, 0},
                    AnswerCase{"RefusedNumbersAskAgain", "7\n-1\n1\n4294967296\nq\n", {}, 4, 0},
                    AnswerCase{"NonNumberCountsAsZero", "x\nq\n", {0}, 0, 0},
                    // 15 characters are an answer; a longer word is refused as a
                    // whole rather than cut into another number, and all of it is
                    // consumed, so its tail is not taken for the next answer.
                    AnswerCase{"FifteenCharactersAreAnAnswer", "000000000000002\nq\n", {2}, 0, 0},
                    AnswerCase{"LongerWordIsRefused", "0000000000000001\nq\n", {}, 1, 0},
                    AnswerCase{"VeryLongWordIsRefusedOnce",
                               "00000000000000000000000000000000000000000000000002\nq\n",
                               {},
                               1,
                               0},
                    AnswerCase{"InputEndsAfterAnUpgrade", "0\n", {0}, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The compatibility rule comes before the test that the number was listed:
// a non-listed drive whose version does not fit is refused as not fitting.
TEST(ThreeDrivesOrder, UnlistedMiddleDriveThatDoesNotFit) {
    TempDir dir;
    const Outcome outcome =
        run(dir, invoke({}, three_drives(dir, "vendor=PHILIPS revision=AB1C"), "1\n3\nq\n"));
    EXPECT_EQ(outcome.status, 0);
    // 1: the image does not fit; 3: no entry, whose zero version does not fit.
    EXPECT_EQ(count_rows(outcome.out, NOT_FIT), 2) << outcome.out;
    EXPECT_EQ(count_rows(outcome.out, WRONG_NUMBER), 0);
}

// Two listed drives, one on each channel: both upgraded in one run, the
// screen showing the question again behind the first success.
TEST(TwoDrives, SecondUpgradeInTheSameRun) {
    TempDir dir;
    const Outcome outcome =
        run_twice(dir, invoke({}, pic_line() + cdrw(dir, 1) + cdrw(dir, 3), "0\n1\nq\n"));
    EXPECT_EQ(outcome.status, 0);
    const Bytes payload = build_payload();
    EXPECT_TRUE(flashed(dir, 1, payload));
    EXPECT_TRUE(flashed(dir, 3, payload));
    EXPECT_EQ(count_rows(outcome.out, SUCCESS), 2);
    EXPECT_EQ(bank_numbers(outcome.trace, PRIMARY_BASE),
              (std::vector<int>{0, 1, 2, 3, 4, 5, LAST_BANK}));
    EXPECT_EQ(bank_numbers(outcome.trace, SECONDARY_BASE),
              (std::vector<int>{0, 1, 2, 3, 4, 5, LAST_BANK}));
    const std::vector<unsigned> sums = last_bank_checksums(outcome.trace);
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums[0], sums[1]);
    // The last screen rows: the second success, then the question again.
    std::vector<std::string> rows = rows_from(outcome.screen, 1);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[rows.size() - 2], RESTART);
    EXPECT_EQ(rows.back().rfind(QUESTION, 0), 0u) << rows.back();
    expect_masks_restored(outcome);
    expect_vectors_restored(outcome);
}

} // namespace
} // namespace e2e
