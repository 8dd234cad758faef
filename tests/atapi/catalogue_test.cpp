// Dispatch by operation code: the packet and byte count each code loads,
// compared byte for byte with what the emulated drive received.
#include "atapi_fixture.h"

#include "../support/case_names.h"
#include "atapi/upgrade_signature.h"

#include <cstring>
#include <optional>

namespace {

using casenames::operator<<;

using namespace atapitest;

constexpr uint8_t S0 = cdrw::UPGRADE_SIGNATURE[0];
constexpr uint8_t S1 = cdrw::UPGRADE_SIGNATURE[1];
constexpr uint8_t S2 = cdrw::UPGRADE_SIGNATURE[2];
constexpr uint8_t S3 = cdrw::UPGRADE_SIGNATURE[3];

// What the caller left before the dispatch; a default packet replaces it.
constexpr Packet CALLERS_PACKET{0x43, 0x02, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0};
constexpr uint32_t CALLERS_COUNT = 12;
constexpr unsigned CALLERS_IO = 0;
constexpr const char *PREVIOUS_NAME = "PREVIOUS";

struct DispatchCase {
    const char *name;
    uint8_t code;
    uint8_t ds;
    uint32_t memsize;
    std::optional<Packet> sent; // none: nothing goes to the drive
    uint16_t limit;             // the byte count limit with the PACKET command
    unsigned io;
    const char *com_name;
    int result;
    uint32_t count_after;
};

class DispatchTest : public AtapiTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, LoadsAndSendsTheCommandOfItsCode) {
    const DispatchCase &c = GetParam();
    emupc::AtapiCdrw &cdrw = start_drive();
    cdrw::memsize = c.memsize;
    std::memset(cdrw::receive_mem, 0, sizeof cdrw::receive_mem); // a bank summing to 0
    std::copy(CALLERS_PACKET.begin(), CALLERS_PACKET.end(), cdrw::com);
    cdrw::byte_count_save = CALLERS_COUNT;
    cdrw::cur_io_type = CALLERS_IO;
    std::strcpy(cdrw::com_name, PREVIOUS_NAME);
    clear_trace();

    EXPECT_EQ(cdrw::Dispatch(c.code, c.ds), c.result);

    EXPECT_EQ(cdrw::cur_io_type, c.io);
    EXPECT_STREQ(cdrw::com_name, c.com_name);
    EXPECT_EQ(cdrw::byte_count_save, c.count_after);
    if (!c.sent) {
        EXPECT_TRUE(trace().empty()) << trace_text();
        EXPECT_EQ(screen_row(1), "Cann't find default setting");
        EXPECT_EQ(platform::wherey(), 2);
        EXPECT_TRUE(std::equal(CALLERS_PACKET.begin(), CALLERS_PACKET.end(), cdrw::com));
        return;
    }
    EXPECT_EQ(screen_row(1).find("Cann't"), std::string::npos) << "no message";
    ASSERT_EQ(cdrw.packets().size(), 1u);
    EXPECT_EQ(cdrw.packets()[0], *c.sent);
    EXPECT_TRUE(std::equal(c.sent->begin(), c.sent->end(), cdrw::com));
    const auto low = events(TraceOp::Outb, 0x1F4), high = events(TraceOp::Outb, 0x1F5);
    ASSERT_EQ(low.size(), 1u);
    ASSERT_EQ(high.size(), 1u);
    EXPECT_EQ(low[0].value | high[0].value << 8, c.limit);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DispatchTest,
    ::testing::Values(
        // The drive answers 36 of the 38 bytes asked.
        DispatchCase{"Inquiry", 0x12, 1, 40960, Packet{0x12, 0, 0, 0, 0x26, 0, 0, 0, 0, 0, 0, 0},
                     38, 1, "INQUIRY", 1, 36},
        DispatchCase{"ModeSense", 0x5A, 1, 40960,
                     Packet{0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 0x18, 0, 0, 0}, 24, 1, "MODE SENSE", 1,
                     24},
        DispatchCase{"ModeSelect", 0x55, 1, 40960,
                     Packet{0x55, 0, S0, S1, S2, S3, 0, 0xA0, 0, 0, 0, 0}, 40960, 2, "MODE SELECT",
                     1, 40960},
        DispatchCase{"ModeSelectSmallerBuffer", 0x55, 1, 0x1234,
                     Packet{0x55, 0, S0, S1, S2, S3, 0, 0x12, 0x34, 0, 0, 0}, 0x1234, 2,
                     "MODE SELECT", 0, 0x1234},
        DispatchCase{"TestUnitReady", 0x00, 1, 40960, Packet{}, 0, 0, "TEST UNIT READY", 1, 0},
        DispatchCase{"EjectTakesTheFirstRow", 0x1B, 1, 40960,
                     Packet{0x1B, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, 0, 0, "EJECT", 1, 0},
        DispatchCase{"ReadTocHasNoDefault", 0x43, 1, 40960, std::nullopt, 0, CALLERS_IO,
                     PREVIOUS_NAME, 0, CALLERS_COUNT},
        // The drive refuses READ TOC at once: no data, so the count drops to 0.
        DispatchCase{"ReadTocAsTheCallerLeftIt", 0x43, 0, 40960, CALLERS_PACKET, CALLERS_COUNT, 1,
                     "READ TOC", 0, 0},
        DispatchCase{"AnyOtherDsIsLikeZero", 0x43, 2, 40960, CALLERS_PACKET, CALLERS_COUNT, 1,
                     "READ TOC", 0, 0},
        // No attribute row: the data phase stays the previous command's.
        DispatchCase{"CodeWithoutAttributes", 0x01, 1, 40960, Packet{0x01}, 221, CALLERS_IO,
                     PREVIOUS_NAME, 0, 221}),
    [](const auto &info) { return std::string(info.param.name); });

// The MODE SELECT default sends the first memsize bytes of receive_mem.
TEST_F(AtapiTest, ModeSelectDefaultSendsTheBufferAsABank) {
    emupc::AtapiCdrw &cdrw = start_drive();
    std::memset(cdrw::receive_mem, 0, sizeof cdrw::receive_mem);
    cdrw::receive_mem[0] = 0x01;
    cdrw::receive_mem[40959] = 0xFF; // sums to 0x0100
    EXPECT_EQ(cdrw::Dispatch(0x55, 1), 0) << "the bank's checksum is not in the default packet";
    EXPECT_EQ(cdrw.blocks(), (std::vector<uint32_t>{40960}));
    const std::vector<uint16_t> words = data_words_written();
    ASSERT_EQ(words.size(), 20480u);
    EXPECT_EQ(words.front(), 0x0001);
    EXPECT_EQ(words.back(), 0xFF00);
}

} // namespace
