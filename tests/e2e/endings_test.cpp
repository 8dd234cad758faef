// Every way a run can end after the start-up: the message, the exit status
// and the interrupt state put back as it was found.
#include "image_builder.h"
#include "machines.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

using e2e::operator<<;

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

namespace e2e {
namespace {

using e2e::operator<<;

namespace fs = std::filesystem;

// A container laid out as the executable carries the image: identification
// block, then marker block and data of each bank, cut after `keep` bytes.
Bytes container(const std::string &id9, std::size_t keep) {
    Bytes file = cdrwfw::image_body(pattern(IMAGE_SIZE, 21), id9.substr(4));
    std::copy(id9.begin(), id9.end(), file.begin());
    file.resize(std::min(file.size(), keep));
    return file;
}

constexpr std::size_t LAST_BANK_DATA = 9 + 7 * 30 + 6 * BANK_SIZE;

// The bank loop's read failure, through the utility's own file as argv[0]
// names it: a file that ends where bank 6 begins (the read gives 0 bytes)
// or within it (fewer bytes than the bank). Banks 0 to 5 have gone out; the
// last bank never does, whatever the buffer still held.
struct BankReadCase {
    const char *name;
    std::size_t keep;
};

class BankRead : public testing::TestWithParam<BankReadCase> {};

TEST_P(BankRead, FailingReadEndsTheRunWithoutSendingTheBank) {
    TempDir dir;
    write_file(dir / "OWN.EXE", container("1234AB2C ", GetParam().keep));
    const Bytes old_flash = pattern(IMAGE_SIZE, 5);
    write_file(flash_of(dir, 1), old_flash);
    const Outcome outcome =
        run_in_process(dir, invoke({}, pic_line() + "0 disk\n" + cdrw(dir, 1)), "OWN.EXE");

    EXPECT_EQ(outcome.status, 0);
    const std::vector<std::string> rows = rows_from(outcome.screen, 1);
    ASSERT_GE(rows.size(), 7u) << outcome.screen.text();
    EXPECT_EQ(rows.back().rfind("downloading firmware ", 0), 0u) << rows.back();
    EXPECT_NE(rows.back().find("Read file error"), std::string::npos) << outcome.screen.text();
    EXPECT_EQ(bank_numbers(outcome.trace, PRIMARY_BASE), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(read_file(flash_of(dir, 1)) == old_flash);
    expect_masks_restored(outcome);
    expect_vectors_restored(outcome);
}

INSTANTIATE_TEST_SUITE_P(Files, BankRead,
                         testing::Values(BankReadCase{"NothingLeft", LAST_BANK_DATA},
                                         BankReadCase{"ShortBank", LAST_BANK_DATA + 1000}),
                         [](const auto &info) { return std::string(info.param.name); });

// The bank search's read failure: an own file that delivers no byte ends
// the program with status -1, after discovery hooked the vectors, and still
// puts the interrupt state back.
TEST(BankSearch, ReadFailureEndsWithStatus255AndRestoresTheInterruptState) {
    TempDir dir;
    write_file(dir / "EMPTY.EXE", {});
    const Outcome outcome =
        run_in_process(dir, invoke({}, pic_line() + "0 disk\n" + cdrw(dir, 1)), "EMPTY.EXE");
    EXPECT_EQ(outcome.status, 255);
    const std::vector<std::string> rows = rows_from(outcome.screen, 1);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), "Read file error") << outcome.screen.text();
    EXPECT_EQ(outcome.screen.find_row(std::string("Drive 0 : ") + LABEL), 6);
    expect_masks_restored(outcome);
    expect_vectors_restored(outcome);
}

// A refusal reason speaks of the bank that failed: a MODE SENSE refused with
// 0x24 before a bank that times out leaves no reason line behind.
TEST(RefusalReason, BelongsToTheFailedBankOnly) {
    TempDir dir;
    const Outcome outcome =
        run(dir, invoke({}, pic_line() + cdrw(dir, 1,
                                              "refuse_command=0x5A error=0x24 "
                                              "no_interrupt=data on_command=0x55")));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.screen.find_row("New firmware upgrade fail."), 0) << outcome.screen.text();
    EXPECT_EQ(outcome.screen.find_row("The firmware received is not correct."), 0)
        << outcome.screen.text();
    EXPECT_EQ(bank_numbers(outcome.trace, PRIMARY_BASE), std::vector<int>{0});
    expect_masks_restored(outcome);
}

} // namespace
} // namespace e2e
