// The running checksum: one call per bank, carried from call to call.
#include "image/container.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct SumCase {
    const char *name;
    std::vector<uint8_t> bytes;
    uint16_t start;
    uint16_t expected;
};

void PrintTo(const SumCase &c, std::ostream *os) {
    *os << c.name;
}

class ChecksumTest : public ::testing::TestWithParam<SumCase> {};

TEST_P(ChecksumTest, AddsBytesModulo65536) {
    const SumCase &c = GetParam();
    EXPECT_EQ(cdrw::cal_checksum(c.bytes.data(), static_cast<uint16_t>(c.bytes.size()), c.start),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumTest,
    ::testing::Values(SumCase{"NoBytesKeepTheStart", {}, 0xBEEF, 0xBEEF},
                      SumCase{"Abc", {'a', 'b', 'c'}, 0, 0x0126},
                      SumCase{"ABankOfFF", std::vector<uint8_t>(40960, 0xFF), 0, 0x6000},
                      SumCase{"CarryOutOfBit15IsDropped", {0x01}, 0xFFFF, 0},
                      // Bytes count unsigned: 0x80 adds 128, not -128.
                      SumCase{"HighBytesAreUnsigned", {0x80, 0xFF}, 0, 0x017F},
                      SumCase{"The65535ByteMaximum", std::vector<uint8_t>(65535, 1), 0, 0xFFFF}),
    [](const auto &info) { return info.param.name; });

// Bank by bank, as the upgrade carries it, the sum equals one sum over the
// whole image: 262144 bytes of 0xFF come to 0, stored as "0000".
TEST(ChecksumTest, CarriedOverTheSevenBanksOfAnFFImage) {
    const std::vector<uint8_t> bank(cdrw::BANK_SIZE, 0xFF);
    uint16_t checksum = 0;
    for (int part = 0; part < cdrw::BANKS; ++part) {
        const uint32_t size = part == cdrw::BANKS - 1 ? cdrw::LAST_BANK_SIZE : cdrw::BANK_SIZE;
        checksum = cdrw::cal_checksum(bank.data(), static_cast<uint16_t>(size), checksum);
    }
    EXPECT_EQ(checksum, 0);
}

} // namespace
