// Every way a run can end after the start-up: the message, the exit status
// and the interrupt state put back as it was found.
#include "machines.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

struct EndingCase {
    const char *name;
    // Builds the invocation in the fixture directory.
    Invocation (*make)(const TempDir &dir);
    std::vector<std::string> last_rows;
};

Invocation no_drive(const TempDir &) {
    return invoke({}, pic_line() + "0 disk\n3 disk\n");
}

Invocation none_listed(const TempDir &dir) {
    return invoke({}, pic_line() + cdrw(dir, 1, "vendor=PHILIPS"));
}

Invocation operator_quits(const TempDir &dir) {
    return invoke({}, pic_line() + cdrw(dir, 0) + cdrw(dir, 2), "q\n");
}

Invocation input_ends(const TempDir &dir) {
    return invoke({}, pic_line() + cdrw(dir, 0) + cdrw(dir, 2), "");
}

Invocation image_does_not_fit(const TempDir &dir) {
    return invoke({}, pic_line() + cdrw(dir, 1, "revision=AB1C"));
}

Invocation port_without_drive(const TempDir &dir) {
    firmware_file(dir, "FW.BIN", IMAGE_SIZE, "     ");
    return invoke({"2", "FW.BIN"}, pic_line() + "0 disk\n" + cdrw(dir, 1));
}

const std::vector<std::string> DETECTION_ROWS = {BANNER, DETECTING, CHANNEL_1_DONE, CHANNEL_2_DONE};

std::vector<std::string> detected(int drives, std::vector<std::string> tail) {
    std::vector<std::string> rows = DETECTION_ROWS;
    rows.push_back("Total " + std::to_string(drives) +
                   " drives detected but only the following drives can be upgraded.");
    rows.insert(rows.end(), tail.begin(), tail.end());
    return rows;
}

const std::string LISTED_0 = std::string("Drive 0 : ") + LABEL + ", firmware version:AB2C";
const std::string LISTED_1 = std::string("Drive 1 : ") + LABEL + ", firmware version:AB2C";

class Ending : public testing::TestWithParam<EndingCase> {};

TEST_P(Ending, EndsThroughEndprocWithTheInterruptStateRestored) {
    const EndingCase &c = GetParam();
    TempDir dir;
    const Outcome outcome = run_twice(dir, c.make(dir));

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(rows_from(outcome.screen, 1), c.last_rows) << outcome.screen.text();
    EXPECT_TRUE(download_packets(outcome.trace, PRIMARY_BASE).empty());
    EXPECT_TRUE(download_packets(outcome.trace, SECONDARY_BASE).empty());
    expect_masks_restored(outcome);
    expect_vectors_restored(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Ending,
    testing::Values(
        EndingCase{"NoDriveDetected", no_drive,
                   [] {
                       auto rows = DETECTION_ROWS;
                       rows.push_back("No CDRW drive are detected.");
                       return rows;
                   }()},
        EndingCase{"NoDriveListed", none_listed, detected(1, {"No CDRW drives can be upgraded."})},
        EndingCase{"OperatorQuits", operator_quits, detected(2, {LISTED_0, LISTED_1, QUESTION})},
        // No operator is left to answer: the end of the input quits.
        EndingCase{"EndOfInputQuits", input_ends, detected(2, {LISTED_0, LISTED_1, QUESTION})},
        EndingCase{
            "ImageDoesNotFit", image_does_not_fit,
            detected(1, {std::string("Drive 0 : ") + LABEL + ", firmware version:AB1C", NOT_FIT})},
        EndingCase{
            "PortWithoutDrive", port_without_drive, {BANNER, "No CDRW detected on this port."}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
