// Discovery on emulated machines: which positions enter the drive table, in
// what order, what each device is sent, and what its INQUIRY data yield.
#include "machines.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

using e2e::operator<<;

constexpr std::uint32_t DEVICE_RESET = 0x08;
constexpr std::uint32_t PACKET = 0xA0;

std::vector<std::uint32_t> command_values(const Outcome &outcome, int position) {
    std::vector<std::uint32_t> values;
    for (const TraceEvent &e : outcome.trace.position_commands(position))
        values.push_back(e.value);
    return values;
}

// Devices at positions 1 and 2 only: entry 0 is position 1, entry 1 is
// position 2, and answering 1 upgrades the drive at position 2.
TEST(Discovery, EntriesFollowThePositionsFound) {
    TempDir dir;
    const Outcome outcome =
        run(dir, invoke({}, pic_line() + cdrw(dir, 1) + cdrw(dir, 2), "1\nq\n"));
    EXPECT_EQ(outcome.status, 0);
    const std::string out = trimmed_lines(outcome.out);
    EXPECT_NE(out.find("Total 2 drives detected"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("Drive 0 : ") + LABEL +
                       ", firmware version:AB2C\nDrive 1 : " + LABEL + ", firmware version:AB2C\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(read_file(flash_of(dir, 2)) == build_payload());
    EXPECT_FALSE(std::filesystem::exists(flash_of(dir, 1)));
    EXPECT_TRUE(download_packets(outcome.trace, PRIMARY_BASE).empty());
    EXPECT_EQ(download_packets(outcome.trace, SECONDARY_BASE).size(), 7u);
}

// Disks and empty positions are skipped; a disk gets nothing but its DEVICE
// RESET, and every position without the signature costs about 3 s.
TEST(Discovery, SkipsDisksAndEmptyPositions) {
    TempDir dir;
    const Outcome outcome = run(dir, invoke({}, pic_line() + "0 disk\n1 disk\n" + cdrw(dir, 2)));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find("Total 1 drives detected"), std::string::npos) << outcome.out;
    for (int disk_or_empty : {0, 1, 3})
        EXPECT_EQ(command_values(outcome, disk_or_empty), std::vector<std::uint32_t>{DEVICE_RESET})
            << "position " << disk_or_empty;
    const std::vector<std::uint32_t> drive = command_values(outcome, 2);
    ASSERT_GE(drive.size(), 2u);
    EXPECT_EQ(drive.front(), DEVICE_RESET);
    EXPECT_EQ(drive[1], PACKET);
    EXPECT_TRUE(read_file(flash_of(dir, 2)) == build_payload()) << outcome.out;

    // Positions 0 and 1 cost 30 pauses of 100 ms each before position 2 is
    // reset.
    const auto resets = outcome.trace.position_commands(2);
    ASSERT_FALSE(resets.empty());
    EXPECT_NEAR(resets.front().microseconds / 1e6, 6.0, 0.3);
}

// A disk behind the drive on its channel: discovery resets it and never
// reads its status, so the disk's interrupt request stands while the
// channel's line is masked. Selecting the drive again withdraws the request
// on the wire; an 8259A that keeps it latched hands the next wait a stale
// interrupt and the download fails. The 8259A drops a request whose line
// falls before it is acknowledged, so the upgrade goes through.
TEST(Discovery, DiskBehindTheDriveOnItsChannel) {
    TempDir dir;
    const Outcome outcome = run(dir, invoke({}, pic_line() + cdrw(dir, 2) + "3 disk\n"));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.screen.find_row(SUCCESS), 0) << outcome.screen.text();
    EXPECT_TRUE(read_file(flash_of(dir, 2)) == build_payload());
}

TEST(Discovery, NoDeviceAnywhereTakesAboutTwelveSeconds) {
    TempDir dir;
    const Outcome outcome = run(dir, invoke({}, pic_line()));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(rows_from(outcome.screen, 1),
              (std::vector<std::string>{BANNER, DETECTING, CHANNEL_1_DONE, CHANNEL_2_DONE,
                                        "No CDRW drive are detected."}));
    for (int position = 0; position < 4; ++position) {
        const auto resets = outcome.trace.position_commands(position);
        ASSERT_EQ(resets.size(), 1u) << "position " << position;
        EXPECT_NEAR(resets.front().microseconds / 1e6, 3.0 * position, 0.3);
    }
    EXPECT_NEAR(outcome.trace.last_microseconds() / 1e6, 12.0, 0.5);
}

// A device that shows the signature but fails its INQUIRY takes no entry:
// the next device found takes entry 0.
TEST(Discovery, FailedInquiryIsSkipped) {
    TempDir dir;
    const Outcome outcome =
        run_twice(dir, invoke({}, pic_line() + cdrw(dir, 0, "refuse_command=0x12 error=0x50") +
                                      cdrw(dir, 1)));
    EXPECT_EQ(outcome.status, 0);
    const std::string out = trimmed_lines(outcome.out);
    EXPECT_NE(out.find("Total 1 drives detected"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("Drive 0 : ") + LABEL + ", firmware version:AB2C\n"),
              std::string::npos);
    EXPECT_EQ(out.find("Drive 1 :"), std::string::npos);
    EXPECT_TRUE(read_file(flash_of(dir, 1)) == build_payload());
    EXPECT_FALSE(std::filesystem::exists(flash_of(dir, 0)));
    expect_masks_restored(outcome);
    expect_vectors_restored(outcome);
}

// What the INQUIRY data's length leaves in the firmware version, and so
// whether the image with identification AB2C fits.
struct InquiryCase {
    const char *name;
    const char *knobs;
    const char *version_shown; // behind "firmware version:", trailing blanks trimmed
    bool fits;
};

class InquiryLength : public testing::TestWithParam<InquiryCase> {};

TEST_P(InquiryLength, FirmwareVersionComesFromByte32On) {
    const InquiryCase &c = GetParam();
    TempDir dir;
    const Outcome outcome = run(dir, invoke({}, pic_line() + cdrw(dir, 1, c.knobs)));
    EXPECT_EQ(outcome.status, 0);
    const std::string listed =
        std::string("Drive 0 : ") + LABEL + ", firmware version:" + c.version_shown;
    EXPECT_EQ(outcome.screen.row(6), listed) << outcome.screen.text();
    EXPECT_EQ(outcome.screen.find_row(SUCCESS) != 0, c.fits) << outcome.screen.text();
    EXPECT_EQ(outcome.screen.find_row(NOT_FIT) != 0, !c.fits);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, InquiryLength,
    testing::Values(
        // No byte from the data: the version is empty and nothing fits.
        InquiryCase{"Bytes32", "inquiry_length=32", "", false},
        InquiryCase{"Bytes36", "inquiry_length=36", "AB2C", true},
        InquiryCase{"Bytes38", "inquiry_length=38 byte36=0x58 byte37=0x59", "AB2CXY", true},
        // Bytes 36 and 37 take part in no comparison.
        InquiryCase{"Bytes38Lower", "inquiry_length=38 revision=ab2c byte36=0x2D byte37=0x2D",
                    "ab2c--", true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
