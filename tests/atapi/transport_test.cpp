// The packet transport against the emulated CD-RW drive: command phase,
// data in, data out, completion check and time-outs, on the port trace and
// the shared transfer state.
#include "../support/case_names.h"
#include "atapi_fixture.h"

#include <cstring>
#include <functional>

namespace {

using casenames::operator<<;

using namespace atapitest;
using emupc::Phase;

// --- Command phase ----------------------------------------------------------------

TEST_F(AtapiTest, UnknownDataPhaseIsReportedAfterThePacket) {
    emupc::AtapiCdrw &cdrw = start_drive();
    EXPECT_EQ(send(TEST_UNIT_READY, 3, 0), 0);

    const size_t packet = packet_command();
    ASSERT_LT(packet, trace().size());
    EXPECT_EQ(words_written().size(), 6u);
    EXPECT_EQ(cdrw.packets().size(), 1u);
    EXPECT_EQ(trace().back().op, TraceOp::Outw) << "nothing after the packet:\n" << trace_text();
    EXPECT_EQ(screen_row(1), "Error in Configure !!");
    EXPECT_EQ(screen_row(2), "");
    EXPECT_EQ(platform::wherey(), 2);
    EXPECT_EQ(platform::wherex(), 1);
}

struct CommandPhaseCase {
    const char *name;
    emupc::PacketPhase phase;
    bool wrong_reason;
    uint8_t reason;
    int expected;
    bool reason_read; // the Interrupt Reason read between PACKET and packet
};

class CommandPhaseTest : public AtapiTest,
                         public ::testing::WithParamInterface<CommandPhaseCase> {};

TEST_P(CommandPhaseTest, PacketGoesOnDrqOrOnAnInterruptWithReasonOne) {
    const CommandPhaseCase &c = GetParam();
    emupc::CdrwConfig config;
    config.packet_phase = c.phase;
    if (c.wrong_reason) {
        config.wrong_reason = Phase::Packet;
        config.reason = c.reason;
    }
    emupc::AtapiCdrw &cdrw = start_drive(config);

    EXPECT_EQ(send(TEST_UNIT_READY, cdrw::IO_NONE, 0), c.expected);

    const size_t packet = packet_command();
    ASSERT_LT(packet, trace().size());
    const std::vector<uint16_t> words = words_written();
    size_t first_word = trace().size(), first_reason = trace().size();
    for (size_t i = trace().size(); i-- > packet;) {
        if (trace()[i].op == TraceOp::Outw)
            first_word = i;
        if (trace()[i].op == TraceOp::Inb && trace()[i].port == PRIMARY_REASON)
            first_reason = i;
    }
    EXPECT_EQ(first_reason < first_word, c.reason_read) << trace_text(packet);
    if (c.expected == 1) {
        ASSERT_EQ(cdrw.packets().size(), 1u);
        EXPECT_EQ(cdrw.packets()[0], (emupc::Packet{}));
    } else {
        EXPECT_TRUE(words.empty()) << "no packet word for a refused reason";
        EXPECT_TRUE(cdrw.packets().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, CommandPhaseTest,
    ::testing::Values(CommandPhaseCase{"DrqFirst", emupc::PacketPhase::Drq, false, 0, 1, false},
                      CommandPhaseCase{"InterruptFirst", emupc::PacketPhase::InterruptFirst, false,
                                       0, 1, true},
                      CommandPhaseCase{"InterruptFirstReason0", emupc::PacketPhase::InterruptFirst,
                                       true, 0x00, 0, true},
                      CommandPhaseCase{"InterruptFirstReason3", emupc::PacketPhase::InterruptFirst,
                                       true, 0x03, 0, true},
                      CommandPhaseCase{"InterruptFirstReason0x81",
                                       emupc::PacketPhase::InterruptFirst, true, 0x81, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

// The packet travels as six words, byte 2k in the low half of word k.
TEST_F(AtapiTest, PacketBytesGoOutInIndexOrder) {
    emupc::AtapiCdrw &cdrw = start_drive();
    const Packet packet{0x12, 0x01, 0x02, 0x03, 0x26, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    EXPECT_EQ(send(packet, cdrw::IO_DATA_IN, 38), 1);
    const std::vector<uint16_t> words = words_written();
    ASSERT_EQ(words.size(), 6u);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(words[k], packet[2 * k] | packet[2 * k + 1] << 8) << "word " << k;
    ASSERT_EQ(cdrw.packets().size(), 1u);
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), cdrw.packets()[0].begin()));
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), cdrw::com)) << "com is not changed";
}

// --- Data in ------------------------------------------------------------------------

TEST_F(AtapiTest, ShortInquiryReplyLowersTheByteCount) {
    start_drive();
    EXPECT_EQ(send(INQUIRY_38, cdrw::IO_DATA_IN, 38), 1);

    EXPECT_EQ(cdrw::byte_count_save, 36u);
    EXPECT_EQ(words_read().size(), 18u);
    EXPECT_EQ(cdrw::receive_mem[0], 0x05) << "CD-ROM device type";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cdrw::receive_mem) + 8, 28),
              "ATAPI   CD-R/RW         AB2C");
    EXPECT_EQ(cdrw::receive_mem[36], cdrwtest::UNTOUCHED);
    EXPECT_EQ(cdrw::receive_mem[37], cdrwtest::UNTOUCHED);
    EXPECT_EQ(cdrw::cur_io_type, cdrw::IO_DATA_IN);
}

struct DataInCase {
    const char *name;
    int total; // bytes the drive sends
    int block; // 0: as the byte count limit allows
    uint32_t count_after;
    std::vector<uint32_t> blocks;
    int result;
};

class DataInTest : public AtapiTest, public ::testing::WithParamInterface<DataInCase> {};

// Each block's integer half is moved as words and stored in order; the
// whole count is added; the count is lowered only when fewer came.
TEST_P(DataInTest, StoresWhatTheBlocksBringAndCountsWholeBlocks) {
    const DataInCase &c = GetParam();
    emupc::CdrwConfig config;
    config.data_in_total = c.total;
    config.data_in_block = c.block;
    config.odd_words = emupc::OddWords::Floor;
    emupc::AtapiCdrw &cdrw = start_drive(config);

    EXPECT_EQ(send(INQUIRY_38, cdrw::IO_DATA_IN, 38), c.result);

    EXPECT_EQ(cdrw.blocks(), c.blocks);
    EXPECT_EQ(cdrw::byte_count_save, c.count_after);
    const std::vector<uint16_t> words = words_read();
    uint32_t expected_words = 0;
    for (uint32_t block : c.blocks)
        expected_words += block / 2;
    ASSERT_EQ(words.size(), expected_words);
    for (size_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(word_at(static_cast<uint32_t>(2 * i)), words[i]) << "word " << i;
    EXPECT_EQ(cdrw::receive_mem[2 * words.size()], cdrwtest::UNTOUCHED);
    EXPECT_EQ(cdrw.stray_data(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, DataInTest,
                         ::testing::Values(DataInCase{"MoreThanExpected", 60, 0, 38, {38, 22}, 1},
                                           DataInCase{"NoBlockAtAll", 0, 0, 0, {}, 1},
                                           DataInCase{"OneOddBlock", 37, 0, 37, {37}, 1},
                                           DataInCase{
                                               "OddBlocksAddUpWhole", 38, 15, 38, {15, 15, 8}, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AtapiTest, ExtraBytesBeyondTheExpectedCountAreKept) {
    emupc::CdrwConfig config;
    config.data_in_total = 60;
    start_drive(config);
    EXPECT_EQ(send(INQUIRY_38, cdrw::IO_DATA_IN, 38), 1);
    for (int i = 36; i < 60; ++i)
        EXPECT_EQ(cdrw::receive_mem[i], i) << "byte " << i;
    EXPECT_EQ(cdrw::receive_mem[60], cdrwtest::UNTOUCHED);
}

// A reply that fills receive_mem exactly is taken whole.
TEST_F(AtapiTest, ReplyOfExactlyTheBufferIsTaken) {
    emupc::CdrwConfig config;
    config.data_in_total = static_cast<int>(cdrw::RECEIVE_MEM_SIZE);
    config.data_in_block = 256;
    start_drive(config);
    EXPECT_EQ(send(INQUIRY_38, cdrw::IO_DATA_IN, cdrw::RECEIVE_MEM_SIZE), 1);
    EXPECT_EQ(cdrw::byte_count_save, cdrw::RECEIVE_MEM_SIZE);
    EXPECT_EQ(cdrw::receive_mem[cdrw::RECEIVE_MEM_SIZE - 1],
              static_cast<uint8_t>(cdrw::RECEIVE_MEM_SIZE - 1));
}

struct OversizeInCase {
    const char *name;
    int total;
    int block;
    uint32_t stored;      // bytes stored before the block that does not fit
    uint32_t words_taken; // words read off the data register in all
};

class OversizeInTest : public AtapiTest, public ::testing::WithParamInterface<OversizeInCase> {};

// A block past one 8-bit word count, or past the end of receive_mem, is
// read off the register unstored and fails the command.
TEST_P(OversizeInTest, BlockThatDoesNotFitIsDrainedAndFails) {
    const OversizeInCase &c = GetParam();
    emupc::CdrwConfig config;
    config.data_in_total = c.total;
    config.data_in_block = c.block;
    emupc::AtapiCdrw &cdrw = start_drive(config);
    cdrw::errorcode = 0x5A;

    EXPECT_EQ(send(INQUIRY_38, cdrw::IO_DATA_IN, 38), 0);

    EXPECT_EQ(words_read().size(), c.words_taken);
    EXPECT_EQ(cdrw.stray_data(), 0u) << "every word read belonged to a block";
    for (uint32_t i = c.stored; i < cdrw::RECEIVE_MEM_SIZE; ++i)
        ASSERT_EQ(cdrw::receive_mem[i], cdrwtest::UNTOUCHED) << "byte " << i;
    EXPECT_EQ(cdrw::byte_count_save, 38u);
    EXPECT_EQ(cdrw::errorcode, 0x5A);
    EXPECT_LT(seconds_taken(), 1.0) << "no wait on a drive that has left the protocol";
}

INSTANTIATE_TEST_SUITE_P(Blocks, OversizeInTest,
                         ::testing::Values(OversizeInCase{"Block512", 600, 512, 0, 256},
                                           OversizeInCase{"Block65534", 0xFFFE, 0xFFFE, 0, 0x7FFF},
                                           // 80 blocks fill 40800 bytes; the last
                                           // 200 do not fit.
                                           OversizeInCase{"PastTheBuffer", 41000, 510, 80 * 510,
                                                          80 * 255 + 100}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AtapiTest, EmptyDataInBlockFailsWithoutAWord) {
    emupc::AtapiCdrw &cdrw = start_drive();
    cdrwtest::PortOverride low(pc(), 0, 0x1F4), high(pc(), 0, 0x1F5);
    low.value = high.value = 0; // the command phase never reads the byte count
    EXPECT_EQ(send(INQUIRY_38, cdrw::IO_DATA_IN, 38), 0);
    EXPECT_TRUE(words_read().empty());
    EXPECT_EQ(cdrw.packets().size(), 1u);
    EXPECT_EQ(cdrw::receive_mem[0], cdrwtest::UNTOUCHED);
}

// --- Completion check -------------------------------------------------------------

struct CheckCase {
    const char *name;
    Packet packet;
    unsigned io;
    uint32_t count;
};

class CheckTest : public AtapiTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, CheckWithError24GivesErrorcode24) {
    const CheckCase &c = GetParam();
    emupc::CdrwConfig config;
    config.refuse_command = c.packet[0];
    config.refuse_error = 0x24;
    start_drive(config);
    EXPECT_EQ(send(c.packet, c.io, c.count), 0);
    EXPECT_EQ(cdrw::errorcode, 0x24);
    EXPECT_TRUE(data_words_written().empty());
}

INSTANTIATE_TEST_SUITE_P(Phases, CheckTest,
                         ::testing::Values(CheckCase{"NoData", TEST_UNIT_READY, cdrw::IO_NONE, 0},
                                           CheckCase{"DataIn", INQUIRY_38, cdrw::IO_DATA_IN, 38},
                                           CheckCase{"DataOut", mode_select(100), cdrw::IO_DATA_OUT,
                                                     100}),
                         [](const auto &info) { return std::string(info.param.name); });

// A completion whose reason is not 3 fails and captures the error register
// too, even when that reads 0.
TEST_F(AtapiTest, CompletionWithAnotherReasonFails) {
    emupc::CdrwConfig config;
    config.wrong_reason = Phase::Complete;
    config.reason = 0x07;
    start_drive(config);
    cdrw::errorcode = 0x5A;
    EXPECT_EQ(send(TEST_UNIT_READY, cdrw::IO_NONE, 0), 0);
    EXPECT_EQ(cdrw::errorcode, 0x00);
}

struct WrongBlockCase {
    const char *name;
    Packet packet;
    unsigned io;
    uint32_t count;
    bool status_read_after_reason; // data out reads both before judging
};

class WrongBlockTest : public AtapiTest, public ::testing::WithParamInterface<WrongBlockCase> {};

TEST_P(WrongBlockTest, DataBlockWithTheWrongReasonFailsUnmoved) {
    const WrongBlockCase &c = GetParam();
    emupc::CdrwConfig config;
    config.wrong_reason = Phase::Data;
    config.reason = 0x03;
    start_drive(config);
    cdrw::errorcode = 0x5A;
    EXPECT_EQ(send(c.packet, c.io, c.count), 0);
    EXPECT_TRUE(words_read().empty());
    EXPECT_TRUE(data_words_written().empty());
    EXPECT_EQ(cdrw::errorcode, 0x5A);

    const size_t reason = last(TraceOp::Inb, PRIMARY_REASON);
    ASSERT_GT(reason, 0u);
    std::vector<TraceEvent> after(trace().begin() + static_cast<long>(reason) + 1, trace().end());
    if (c.status_read_after_reason) {
        ASSERT_EQ(after.size(), 1u) << trace_text(reason);
        EXPECT_EQ(after[0].op, TraceOp::Inb);
        EXPECT_EQ(after[0].port, PRIMARY_COMMAND);
    } else {
        EXPECT_TRUE(after.empty()) << trace_text(reason);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, WrongBlockTest,
    ::testing::Values(WrongBlockCase{"DataIn", INQUIRY_38, cdrw::IO_DATA_IN, 38, false},
                      WrongBlockCase{"DataOut", mode_select(100), cdrw::IO_DATA_OUT, 100, true}),
    [](const auto &info) { return std::string(info.param.name); });

class CheckedBlockTest : public AtapiTest, public ::testing::WithParamInterface<WrongBlockCase> {};

// A block whose second status read shows CHECK is neither read nor sent.
TEST_P(CheckedBlockTest, DataBlockWithCheckFailsUnmoved) {
    const WrongBlockCase &c = GetParam();
    emupc::AtapiCdrw &cdrw = start_drive();
    cdrwtest::PortOverride status(pc(), 0, PRIMARY_COMMAND);
    // Once the packet is in, before the drive offers its first block.
    std::function<void()> watch = [&] {
        if (cdrw.packets().empty())
            pc().clock().schedule(10, watch);
        else
            status.value = 0x58 | emupc::kStatusErr;
    };
    pc().clock().schedule(10, watch);
    cdrw::errorcode = 0x5A;

    EXPECT_EQ(send(c.packet, c.io, c.count), 0);

    EXPECT_EQ(cdrw.packets().size(), 1u);
    EXPECT_TRUE(words_read().empty());
    EXPECT_TRUE(data_words_written().empty());
    EXPECT_EQ(cdrw::errorcode, 0x5A) << "not a completion";
    EXPECT_EQ(trace().back().op, TraceOp::Inb);
    EXPECT_EQ(trace().back().port, PRIMARY_COMMAND) << "the second status read decides";
}

INSTANTIATE_TEST_SUITE_P(
    Directions, CheckedBlockTest,
    ::testing::Values(WrongBlockCase{"DataIn", INQUIRY_38, cdrw::IO_DATA_IN, 38, false},
                      WrongBlockCase{"DataOut", mode_select(100), cdrw::IO_DATA_OUT, 100, true}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Time-outs ---------------------------------------------------------------------

struct TimeoutCase {
    const char *name;
    emupc::CdrwConfig drive;
    Packet packet;
    unsigned io;
    uint32_t count;
    double limit;        // seconds of the wait that runs out
    bool packet_command; // the PACKET command went out
    bool packet_words;   // the packet went out
    uint32_t count_after;
};

emupc::CdrwConfig with(void (*change)(emupc::CdrwConfig &)) {
    emupc::CdrwConfig config;
    change(config);
    return config;
}

class CommandTimeoutTest : public AtapiTest, public ::testing::WithParamInterface<TimeoutCase> {};

// Every wait of a command that runs out fails it, whatever the drive would
// show afterwards, and leaves errorcode alone.
TEST_P(CommandTimeoutTest, RunOutWaitFailsTheCommand) {
    const TimeoutCase &c = GetParam();
    start_drive(c.drive);
    cdrw::errorcode = 0x5A;

    EXPECT_EQ(send(c.packet, c.io, c.count), 0);

    // The exact tick of each limit is the IDE waits' business; here the
    // wait that ran out is told by its length.
    constexpr double tick = 65536.0 / 1193182.0;
    EXPECT_GE(seconds_taken(), c.limit - tick);
    EXPECT_LE(seconds_taken(), c.limit + 2.05 * tick);
    EXPECT_EQ(packet_command() < trace().size(), c.packet_command);
    EXPECT_EQ(words_written().size(), c.packet_words ? 6u : 0u) << "no data word";
    EXPECT_EQ(cdrw::errorcode, 0x5A);
    EXPECT_EQ(cdrw::byte_count_save, c.count_after);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CommandTimeoutTest,
    ::testing::Values(
        TimeoutCase{"BusyBeforePacket",
                    with([](emupc::CdrwConfig &d) { d.bsy_stuck = Phase::Start; }), TEST_UNIT_READY,
                    cdrw::IO_NONE, 0, 2.0, false, false, 0},
        TimeoutCase{"DrqBeforePacket",
                    with([](emupc::CdrwConfig &d) { d.drq_stuck = Phase::Start; }), TEST_UNIT_READY,
                    cdrw::IO_NONE, 0, 1.0, false, false, 0},
        TimeoutCase{"NoRequestForThePacket",
                    with([](emupc::CdrwConfig &d) { d.bsy_stuck = Phase::Packet; }),
                    TEST_UNIT_READY, cdrw::IO_NONE, 0, 2.0, true, false, 0},
        TimeoutCase{"NoCompletionWithoutData",
                    with([](emupc::CdrwConfig &d) { d.no_interrupt = Phase::Complete; }),
                    TEST_UNIT_READY, cdrw::IO_NONE, 0, 5.0, true, true, 0},
        TimeoutCase{"NoDataInBlock",
                    with([](emupc::CdrwConfig &d) { d.no_interrupt = Phase::Data; }), INQUIRY_38,
                    cdrw::IO_DATA_IN, 38, 5.0, true, true, 38},
        TimeoutCase{"NoCompletionAfterDataIn",
                    with([](emupc::CdrwConfig &d) { d.no_interrupt = Phase::Complete; }),
                    INQUIRY_38, cdrw::IO_DATA_IN, 38, 5.0, true, true, 38},
        TimeoutCase{"DataOutSilentFirstTenth",
                    with([](emupc::CdrwConfig &d) { d.data_out_first_us = 150000; }),
                    mode_select(100), cdrw::IO_DATA_OUT, 100, 0.1, true, true, 100},
        TimeoutCase{"DataOutBlockWithoutInterrupt",
                    with([](emupc::CdrwConfig &d) { d.no_interrupt = Phase::Data; }),
                    mode_select(100), cdrw::IO_DATA_OUT, 100, 0.1, true, true, 100},
        // The packet's interrupt is still recorded when the
        // phase's wait starts; the drive then stays busy.
        TimeoutCase{"StaleInterruptThenBusyWithoutData", with([](emupc::CdrwConfig &d) {
                        d.packet_phase = emupc::PacketPhase::Interrupt;
                        d.bsy_stuck = Phase::Complete;
                    }),
                    TEST_UNIT_READY, cdrw::IO_NONE, 0, 5.0, true, true, 0},
        TimeoutCase{"StaleInterruptThenBusyDataIn", with([](emupc::CdrwConfig &d) {
                        d.packet_phase = emupc::PacketPhase::Interrupt;
                        d.bsy_stuck = Phase::Data;
                        d.busy_status = 0xD8;
                    }),
                    INQUIRY_38, cdrw::IO_DATA_IN, 38, 5.0, true, true, 38},
        TimeoutCase{"StaleInterruptThenBusyDataOut", with([](emupc::CdrwConfig &d) {
                        d.packet_phase = emupc::PacketPhase::Interrupt;
                        d.bsy_stuck = Phase::Data;
                    }),
                    mode_select(100), cdrw::IO_DATA_OUT, 100, 0.1, true, true, 100}),
    [](const auto &info) { return std::string(info.param.name); });

// Drives as the standard allows them: the packet's interrupt together with
// its DRQ (left recorded for the first wait of the phase), any bits beside
// BSY while busy, a Features register left asking for DMA and overlap.
struct StrictCase {
    const char *name;
    emupc::CdrwConfig drive;
};

class StrictDriveTest : public AtapiTest, public ::testing::WithParamInterface<StrictCase> {};

TEST_P(StrictDriveTest, EveryKindOfCommandCompletes) {
    emupc::AtapiCdrw &cdrw = start_drive(GetParam().drive);
    platform::outportb(cdrw::ide_error, 0x03); // what a driver may have left
    fill_pattern();
    EXPECT_EQ(send(TEST_UNIT_READY, cdrw::IO_NONE, 0), 1);
    EXPECT_EQ(send(INQUIRY_38, cdrw::IO_DATA_IN, 38), 1);
    EXPECT_EQ(cdrw::byte_count_save, 36u);
    EXPECT_EQ(send(mode_select(1000), cdrw::IO_DATA_OUT, 1000), 1);
    EXPECT_EQ(cdrw.blocks().back(), 1000u);
    EXPECT_EQ(cdrw.stray_data(), 0u);
    EXPECT_EQ(cdrw.ignored_commands(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, StrictDriveTest,
    ::testing::Values(StrictCase{"InterruptWithPacketDrq", with([](emupc::CdrwConfig &d) {
                                     d.packet_phase = emupc::PacketPhase::Interrupt;
                                 })},
                      StrictCase{"BusyReadsD8",
                                 with([](emupc::CdrwConfig &d) { d.busy_status = 0xD8; })},
                      StrictCase{"BusyReads89AndInterruptFirst", with([](emupc::CdrwConfig &d) {
                                     d.busy_status = 0x89;
                                     d.packet_phase = emupc::PacketPhase::InterruptFirst;
                                 })},
                      StrictCase{"SharedErrorAndFeatures", with([](emupc::CdrwConfig &d) {
                                     d.error_features_shared = true;
                                 })}),
    [](const auto &info) { return std::string(info.param.name); });

// Stands in front of the primary Status register: reads show a busy drive,
// and each read raises a fresh interrupt, as a broken drive might.
class BusyAndInterrupting : public emupc::PortDevice {
  public:
    explicit BusyAndInterrupting(emupc::Machine &pc) : pc_(pc) {
        pc.bus().claim(PRIMARY_COMMAND, *this);
    }
    uint8_t read8(uint16_t) override {
        pc_.pic().set_irq(14, false);
        pc_.pic().set_irq(14, true);
        return 0xD8;
    }
    void write8(uint16_t port, uint8_t value) override { pc_.channel(0).write8(port, value); }

  private:
    emupc::Machine &pc_;
};

// However many interrupts a busy drive raises, the phase ends at the
// deadline of its wait.
TEST_F(AtapiTest, InterruptsWhileBusyEndAtTheWaitsDeadline) {
    start_drive();
    BusyAndInterrupting drive(pc());
    cdrw::cdrom_int_flag = 1;
    cdrw::byte_count_save = 38;
    const int32_t start = pc().clock().ticks();

    EXPECT_EQ(cdrw::GetTransferData(), 0);

    const int32_t ticks = pc().clock().ticks() - start;
    EXPECT_TRUE(ticks == 91 || ticks == 92) << ticks;
    EXPECT_EQ(cdrw::byte_count_save, 38u);
}

// A drive that asks for part of the parameter list and completes without
// error has not taken it: the command fails, errorcode untouched.
TEST_F(AtapiTest, DataOutCompletedBeforeTheWholeListFails) {
    emupc::CdrwConfig config;
    config.data_out_take = 500;
    config.data_out_block = 250;
    emupc::AtapiCdrw &cdrw = start_drive(config);
    cdrw::errorcode = 0x5A;
    fill_pattern();

    EXPECT_EQ(send(mode_select(1000), cdrw::IO_DATA_OUT, 1000), 0);

    EXPECT_EQ(cdrw.blocks(), (std::vector<uint32_t>{250, 250}));
    EXPECT_EQ(data_words_written().size(), 250u);
    EXPECT_EQ(cdrw.status() & (emupc::kStatusBsy | emupc::kStatusErr | emupc::kStatusDrq), 0)
        << "the drive completed without error";
    EXPECT_EQ(cdrw::errorcode, 0x5A);
}

// A completion that does not come in 5 s fails even though the drive then
// shows a good final status.
TEST_F(AtapiTest, LateCompletionFailsThoughTheStatusIsGood) {
    emupc::CdrwConfig config;
    config.late_interrupt = Phase::Complete;
    config.late_us = 6000000;
    emupc::AtapiCdrw &cdrw = start_drive(config);
    EXPECT_EQ(send(TEST_UNIT_READY, cdrw::IO_NONE, 0), 0);
    EXPECT_EQ(cdrw.status() & (emupc::kStatusBsy | emupc::kStatusErr), 0);
    EXPECT_EQ(cdrw.reg(emupc::Reg::SectorCount), emupc::kReasonComplete);
}

// --- Data out -----------------------------------------------------------------------

// The words sent are receive_mem's, low byte first, from its start; a block
// of an odd count sends its integer half and counts whole. The byte left
// over never reaches the drive, so the list was not taken whole: the
// command fails, though the drive completes without error.
struct DataOutCase {
    const char *name;
    uint16_t length;
    int block;
    std::vector<uint32_t> blocks;
    size_t turns; // of the busy indicator
    int result;
};

class DataOutTest : public AtapiTest, public ::testing::WithParamInterface<DataOutCase> {};

TEST_P(DataOutTest, SendsTheBufferInTheBlocksAsked) {
    const DataOutCase &c = GetParam();
    emupc::CdrwConfig config;
    config.data_out_block = c.block;
    config.odd_words = emupc::OddWords::Floor;
    emupc::AtapiCdrw &cdrw = start_drive(config);
    fill_pattern();

    EXPECT_EQ(send(mode_select(c.length), cdrw::IO_DATA_OUT, c.length), c.result);

    EXPECT_EQ(cdrw.status() & (emupc::kStatusBsy | emupc::kStatusDrq | emupc::kStatusErr), 0)
        << "the drive completed without error";
    EXPECT_EQ(cdrw.blocks(), c.blocks);
    std::vector<uint16_t> expected;
    uint32_t offset = 0;
    for (uint32_t block : c.blocks) {
        for (uint32_t w = 0; w < block / 2; ++w, offset += 2)
            expected.push_back(word_at(offset));
    }
    EXPECT_EQ(data_words_written(), expected);
    EXPECT_EQ(indicator_.turns().size(), c.turns);
    EXPECT_EQ(cdrw.stray_data(), 0u);
    EXPECT_EQ(cdrw::byte_count_save, c.length) << "data out leaves the count alone";
}

INSTANTIATE_TEST_SUITE_P(Shapes, DataOutTest,
                         ::testing::Values(
                             // 1000 left: a turn; then none until the completion.
                             DataOutCase{"OneBlock", 1000, 0, {1000}, 2, 1},
                             // 1000, 501, 2, 0 left before the waits: only a whole count reaches 0.
                             DataOutCase{"OddBlocks", 1000, 499, {499, 499, 2}, 2, 0},
                             DataOutCase{"FourBlocks", 2000, 500, {500, 500, 500, 500}, 5, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// Taken in one block, 40960 bytes leave nothing remaining: the indicator
// turns before every later wait, and never before the first.
TEST_F(AtapiTest, FullBankInOneBlockTurnsTheIndicatorBeforeEveryLaterWait) {
    emupc::CdrwConfig config;
    config.late_interrupt = Phase::Complete;
    config.late_us = 350000;
    emupc::AtapiCdrw &cdrw = start_drive(config);
    fill_pattern();

    EXPECT_EQ(send(mode_select(40960), cdrw::IO_DATA_OUT, 40960), 1);

    EXPECT_EQ(cdrw.blocks(), (std::vector<uint32_t>{40960}));
    const std::vector<uint16_t> words = data_words_written();
    ASSERT_EQ(words.size(), 20480u);
    EXPECT_EQ(words.front(), word_at(0));
    EXPECT_EQ(words.back(), word_at(40958));

    const size_t block_end = last(TraceOp::Outw, PRIMARY_DATA);
    const std::vector<size_t> waits = wait_openings(packet_command());
    ASSERT_GE(waits.size(), 4u);
    std::vector<size_t> later;
    for (size_t w : waits) {
        if (w > block_end)
            later.push_back(w - 1); // the wait begins with its read of the mask
    }
    EXPECT_EQ(later.size(), waits.size() - 2) << "the packet's wait and one before the block";
    EXPECT_EQ(indicator_.turns(), later) << trace_text(block_end);
    EXPECT_EQ(cdrw::nextstep, static_cast<int>(later.size() % 4));
}

// After a block, 500 waits without an interrupt end the repetition; a
// final status then counts as the completion.
TEST_F(AtapiTest, FiveHundredSilentWaitsThenTheStatusDecides) {
    emupc::CdrwConfig config;
    config.no_interrupt = Phase::Complete;
    emupc::AtapiCdrw &cdrw = start_drive(config);

    EXPECT_EQ(send(mode_select(1000), cdrw::IO_DATA_OUT, 1000), 1);

    const size_t block_end = last(TraceOp::Outw, PRIMARY_DATA);
    EXPECT_EQ(wait_openings(block_end).size(), 500u);
    EXPECT_EQ(indicator_.turns().size(), 501u) << "1000 left before the first, 0 before the rest";
    EXPECT_GT(seconds_taken(), 500 * 0.1);
    EXPECT_LT(seconds_taken(), 500 * 2 * 65536.0 / 1193182.0 + 0.2);
    EXPECT_EQ(cdrw.blocks().size(), 1u);
}

TEST_F(AtapiTest, FiveHundredSilentWaitsThenABadStatusFails) {
    emupc::CdrwConfig config;
    config.no_interrupt = Phase::Complete;
    config.refuse_command = 0x55;
    start_drive(config);
    // Refused at once: no block, so the first wait already sees the status.
    EXPECT_EQ(send(mode_select(1000), cdrw::IO_DATA_OUT, 1000), 0);
    EXPECT_LT(seconds_taken(), 0.2) << "the drive never took a block: one wait";
}

struct OversizeOutCase {
    const char *name;
    uint32_t count; // the command's count, in the packet when it fits 16 bits
    int block;
    int overask;
    size_t words_sent;
};

class OversizeOutTest : public AtapiTest, public ::testing::WithParamInterface<OversizeOutCase> {};

// A drive that asks for more than remains, or past receive_mem, fails the
// command before a word of that block is sent.
TEST_P(OversizeOutTest, BlockBeyondWhatRemainsIsRefusedUnsent) {
    const OversizeOutCase &c = GetParam();
    emupc::CdrwConfig config;
    config.data_out_block = c.block;
    config.data_out_overask = c.overask;
    start_drive(config);
    fill_pattern();
    cdrw::errorcode = 0x5A;

    EXPECT_EQ(send(mode_select(static_cast<uint16_t>(c.count)), cdrw::IO_DATA_OUT, c.count), 0);

    const std::vector<uint16_t> words = data_words_written();
    EXPECT_EQ(words.size(), c.words_sent);
    for (size_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(words[i], word_at(static_cast<uint32_t>(2 * i)));
    EXPECT_EQ(cdrw::errorcode, 0x5A);
    EXPECT_LT(seconds_taken(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Blocks, OversizeOutTest,
                         ::testing::Values(OversizeOutCase{"FirstBlockOverasks", 1000, 0, 2, 0},
                                           OversizeOutCase{"LaterBlockOverasks", 1000, 600, 2, 300},
                                           OversizeOutCase{"OneBlockPastTheBuffer", 50000, 0, 0, 0},
                                           OversizeOutCase{"SecondBlockPastTheBuffer", 50000, 40000,
                                                           0, 20000}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AtapiTest, EmptyDataOutBlockFailsWithoutAWord) {
    emupc::AtapiCdrw &cdrw = start_drive();
    cdrwtest::PortOverride low(pc(), 0, 0x1F4), high(pc(), 0, 0x1F5);
    pc().clock().schedule(300, [&] { low.value = high.value = 0; });
    EXPECT_EQ(send(mode_select(100), cdrw::IO_DATA_OUT, 100), 0);
    EXPECT_TRUE(data_words_written().empty());
    EXPECT_EQ(cdrw.packets().size(), 1u);
}

} // namespace
