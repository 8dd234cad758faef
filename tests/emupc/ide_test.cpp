// The IDE channels and the ATAPI PACKET protocol, driven through the ports.
#include <gtest/gtest.h>

#include "../support/case_names.h"
#include "emulated_host.h"

namespace emupc_test {
namespace {

using casenames::operator<<;

using emupc::kStatusBsy;
using emupc::kStatusDrq;
using emupc::kStatusErr;

struct ResetCase {
    const char *name;
    const char *machine;
    int position;
    uint8_t byte_count_low;
    uint8_t byte_count_high;
    uint8_t status;
    uint8_t error;
    int interrupts;
};

class DeviceResetTest : public ::testing::TestWithParam<ResetCase> {};

// DEVICE RESET: the ATAPI drive shows 0x14/0xEB without an interrupt; a disk
// aborts it (ERR, ABRT, an interrupt) and keeps its cylinder registers at 0;
// an absent device beside a present one reads Status 0; a channel with no
// device at all floats.
TEST_P(DeviceResetTest, SignatureByKindAndPosition) {
    const ResetCase &c = GetParam();
    EmulatedHost host(c.machine);
    const int channel = c.position / 2;
    host.device_reset(c.position);
    host.pass(50000);
    const int before = host.interrupts();
    EXPECT_EQ(host.in(kBase[channel] + 4), c.byte_count_low);
    EXPECT_EQ(host.in(kBase[channel] + 5), c.byte_count_high);
    EXPECT_EQ(host.in(kBase[channel] + 1), c.error);
    EXPECT_EQ(host.in(kBase[channel] + 7), c.status);
    EXPECT_EQ(before, c.interrupts);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, DeviceResetTest,
    ::testing::Values(
        ResetCase{"cdrw_primary_master", "0 cdrw", 0, 0x14, 0xEB, 0x00, 0x01, 0},
        ResetCase{"cdrw_primary_slave", "0 disk\n1 cdrw", 1, 0x14, 0xEB, 0x00, 0x01, 0},
        ResetCase{"cdrw_secondary_master", "2 cdrw", 2, 0x14, 0xEB, 0x00, 0x01, 0},
        ResetCase{"cdrw_secondary_slave", "2 disk\n3 cdrw", 3, 0x14, 0xEB, 0x00, 0x01, 0},
        ResetCase{"disk_primary_master", "0 disk\n1 cdrw", 0, 0x00, 0x00, 0x51, 0x04, 1},
        ResetCase{"disk_secondary_slave", "2 cdrw\n3 disk", 3, 0x00, 0x00, 0x51, 0x04, 1},
        ResetCase{"absent_slave_beside_cdrw", "2 cdrw", 3, 0x14, 0xEB, 0x00, 0x01, 0},
        ResetCase{"empty_channel", "0 disk", 2, 0xFF, 0xFF, 0xFF, 0xFF, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// While BSY is set every register reads as Status: a signature must not be
// taken before the reset is over.
TEST(DeviceReset, RegistersReadAsStatusWhileBusy) {
    EmulatedHost host("1 cdrw reset_us=5000");
    host.device_reset(1);
    EXPECT_EQ(host.in(0x1F7), kStatusBsy);
    EXPECT_EQ(host.in(0x1F5), kStatusBsy);
    EXPECT_EQ(host.in(0x1F4), kStatusBsy);
    host.pass(5000);
    EXPECT_EQ(host.in(0x1F5), 0xEB);
    EXPECT_EQ(host.pc().cdrw(1)->resets(), 1u);
}

// Master and slave share the registers; the drive-select bit decides who
// answers and who takes a command.
TEST(Selection, DriveSelectBitRoutesReadsAndCommands) {
    EmulatedHost host("0 disk\n1 cdrw vendor=SLAVE");
    host.device_reset(1);
    host.pass(10000);
    host.select(0);
    EXPECT_EQ(host.in(0x1F5), 0x00) << "the disk answers for the master";
    host.select(1);
    EXPECT_EQ(host.in(0x1F5), 0xEB) << "the drive answers for the slave";
    EXPECT_EQ(host.pc().disk(0)->commands_received(), 0u) << "the slave's reset is not the disk's";

    CommandResult inquiry = host.packet(1, inquiry_packet(36), 36, Direction::In);
    ASSERT_TRUE(inquiry.completed);
    EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 16), "SLAVE   ");
    EXPECT_EQ(host.pc().disk(0)->commands_received(), 0u);
    EXPECT_EQ(host.pc().disk(0)->stray_data(), 0u);
}

// A request pending on the slave is not seen while the master is selected.
TEST(Selection, OnlyTheSelectedDeviceDrivesIntrq) {
    EmulatedHost host("2 disk\n3 cdrw", false);
    host.select(2);
    host.out(0x177, emupc::kCmdDeviceReset); // the disk aborts: a request
    host.pass(10000);
    EXPECT_TRUE(host.pc().channel(1).intrq());
    host.select(3);
    EXPECT_FALSE(host.pc().channel(1).intrq());
    host.select(2);
    EXPECT_TRUE(host.pc().channel(1).intrq());
    host.in(0x177); // reading Status clears the request
    EXPECT_FALSE(host.pc().channel(1).intrq());
}

TEST(Selection, NienHoldsIntrqLow) {
    EmulatedHost host("0 disk", false);
    host.out(0x3F6, emupc::kControlNien);
    host.device_reset(0);
    host.pass(10000);
    EXPECT_FALSE(host.pc().channel(0).intrq());
    host.out(0x3F6, 0);
    EXPECT_TRUE(host.pc().channel(0).intrq());
}

struct SplitCase {
    const char *name;
    uint16_t limit;
    std::vector<uint32_t> blocks;
};

class DataInSplitTest : public ::testing::TestWithParam<SplitCase> {};

// The byte count limit splits a reply into blocks (even ones but the last),
// each with its interrupt and reason 2, then one interrupt for the completion.
TEST_P(DataInSplitTest, ByteCountLimitSplitsTheReply) {
    const SplitCase &c = GetParam();
    EmulatedHost host("1 cdrw vendor=VENDOR01 product=PRODUCT-NUMBER-1 revision=R123");
    CommandResult r = host.packet(1, inquiry_packet(36), c.limit, Direction::In);
    ASSERT_TRUE(r.completed);
    EXPECT_FALSE(r.check());
    EXPECT_EQ(r.blocks, c.blocks);
    EXPECT_EQ(r.reasons, std::vector<uint8_t>(c.blocks.size(), emupc::kReasonDataIn));
    EXPECT_EQ(r.interrupts, static_cast<int>(c.blocks.size()) + 1);
    ASSERT_EQ(r.data.size(), 36u);
    EXPECT_EQ(r.data[0], 0x05);
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.end()), "VENDOR01PRODUCT-NUMBER-1R123");
}

INSTANTIATE_TEST_SUITE_P(Limits, DataInSplitTest,
                         ::testing::Values(SplitCase{"whole", 36, {36}},
                                           SplitCase{"larger", 0xA000, {36}},
                                           SplitCase{"sixteen", 16, {16, 16, 4}},
                                           SplitCase{"odd_limit", 15, {14, 14, 8}},
                                           SplitCase{"zero_means_largest", 0, {36}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DataIn, AllocationAndInquiryLengthBoundTheReply) {
    EmulatedHost host("1 cdrw inquiry_length=38 byte36=0x31 byte37=0x00");
    CommandResult r38 = host.packet(1, inquiry_packet(38), 38, Direction::In);
    ASSERT_EQ(r38.data.size(), 38u);
    EXPECT_EQ(r38.data[4], 33) << "additional length";
    EXPECT_EQ(r38.data[36], 0x31);
    EXPECT_EQ(r38.data[37], 0x00);
    CommandResult r20 = host.packet(1, inquiry_packet(20), 38, Direction::In);
    EXPECT_EQ(r20.data.size(), 20u);
}

TEST(DataIn, ModeSenseCapabilitiesPage) {
    EmulatedHost host;
    CommandResult r =
        host.packet(1, {0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 24, 0, 0, 0}, 24, Direction::In);
    ASSERT_TRUE(r.completed);
    ASSERT_EQ(r.data.size(), 24u);
    EXPECT_EQ(r.data[8], emupc::kPageCapabilities);
    EXPECT_EQ(r.data[0] << 8 | r.data[1], 26) << "mode data length";
}

struct DataOutCase {
    const char *name;
    const char *machine;
    uint16_t limit;
    std::vector<uint32_t> blocks;
};

class DataOutBlockTest : public ::testing::TestWithParam<DataOutCase> {};

// A data-out command asks for its parameter data in blocks of the configured
// size, never above the byte count limit, reason 0, an interrupt each.
TEST_P(DataOutBlockTest, BlocksAsConfigured) {
    const DataOutCase &c = GetParam();
    EmulatedHost host(c.machine);
    std::vector<uint8_t> parameters(1000, 0x5A);
    CommandResult r = host.packet(1, {0x55, 0x10, 0, 0, 0, 0, 0, 0x03, 0xE8, 0, 0, 0}, c.limit,
                                  Direction::Out, parameters);
    ASSERT_TRUE(r.completed);
    EXPECT_FALSE(r.check());
    EXPECT_EQ(r.blocks, c.blocks);
    EXPECT_EQ(r.reasons, std::vector<uint8_t>(c.blocks.size(), emupc::kReasonDataOut));
    EXPECT_EQ(r.interrupts, static_cast<int>(c.blocks.size()) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DataOutBlockTest,
    ::testing::Values(
        DataOutCase{"by_limit", "1 cdrw", 1000, {1000}},
        DataOutCase{"limit_splits", "1 cdrw", 400, {400, 400, 200}},
        DataOutCase{"configured", "1 cdrw data_out_block=256", 1000, {256, 256, 256, 232}},
        DataOutCase{
            "configured_above_limit", "1 cdrw data_out_block=4096", 300, {300, 300, 300, 100}},
        DataOutCase{"odd", "1 cdrw data_out_block=301", 1000, {301, 301, 301, 97}}),
    [](const auto &info) { return std::string(info.param.name); });

// An unknown command: CHECK, sense key 5 in the error register's upper four
// bits; REQUEST SENSE reports it once.
TEST(Errors, UnknownCommandIsIllegalRequest) {
    EmulatedHost host;
    CommandResult r = host.packet(1, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 2048, Direction::In);
    ASSERT_TRUE(r.completed);
    EXPECT_TRUE(r.check());
    EXPECT_EQ(r.error >> 4, 5);
    EXPECT_TRUE(r.blocks.empty());

    CommandResult sense =
        host.packet(1, {0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0}, 18, Direction::In);
    ASSERT_EQ(sense.data.size(), 18u);
    EXPECT_EQ(sense.data[2], 5);
    EXPECT_EQ(sense.data[12], 0x20);
    CommandResult again =
        host.packet(1, {0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0}, 18, Direction::In);
    EXPECT_EQ(again.data[2], 0);
}

TEST(Errors, NoDataCommandsComplete) {
    EmulatedHost host;
    for (const auto &packet :
         {std::array<uint8_t, 12>{0x00}, std::array<uint8_t, 12>{0x1B, 0, 0, 0, 0x02},
          std::array<uint8_t, 12>{0x1B, 0, 0, 0, 0x03}}) {
        CommandResult r = host.packet(1, packet, 0, Direction::None);
        EXPECT_TRUE(r.completed);
        EXPECT_FALSE(r.check());
        EXPECT_EQ(r.interrupts, 1);
    }
    CommandResult page = host.packet(1, {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 24}, 24, Direction::In);
    EXPECT_TRUE(page.check());
    EXPECT_EQ(page.error >> 4, 5) << "a mode page the drive lacks";
}

} // namespace
} // namespace emupc_test
