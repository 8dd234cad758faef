// The vendor firmware download: seven MODE SELECT (10) commands with the
// signature, bank number and running checksum, and the drive's verdicts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "../support/case_names.h"
#include "emulated_host.h"
#include "image_builder.h"

namespace emupc_test {
namespace {

using casenames::operator<<;

// The macro expands to the four signature bytes that mark a MODE SELECT (10) as a firmware bank. A
// drive configured with another signature takes the same packet as an ordinary command, which the
// last test relies on.
constexpr std::array<uint8_t, 4> kSignature = {CDRW_UPGRADE_SIGNATURE};
// Number sent in the packet, looked up by position in the image. The two agree for banks 0 to 5,
// but the seventh bank, index 6, travels as 0xFF.
constexpr uint8_t kBankNumbers[7] = {0, 1, 2, 3, 4, 5, 0xFF};

// A temporary file name that is removed at the end of the test.
class TempPath {
  public:
    // mkstemp creates the file to reserve a unique name. It is closed and deleted again at once,
    // so a host built on this path starts without a flash file, and a test that wants old content
    // must write it first.
    TempPath() {
        char name[] = "/tmp/emupc_flash_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path_ = name;
        std::remove(path_.c_str());
    }
    ~TempPath() {
        std::remove(path_.c_str());
        // The drive's side file shares the name plus ".new"; removing it as well keeps an
        // interrupted programming run from leaving it in /tmp.
        std::remove((path_ + ".new").c_str());
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// A file that doesn't exist yields an empty vector, because the iterators of a failed stream are
// at their end at once. Callers use this to check that no flash file was written.
std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Sends bank `index` (0-6) of `image` as the utility's protocol does: the
// whole 40960-byte buffer, the running sum carried in `sum`.
CommandResult send_bank(EmulatedHost &host, const std::vector<uint8_t> &image, int index,
                        uint16_t &sum, uint8_t bank_number, int position = 1) {
    // Full banks lie back to back in the image: index 2 starts at 2 * 40960 = 81920. The last bank
    // has its own, separate length.
    const size_t start = static_cast<size_t>(index) * emupc::kBankBytes;
    const size_t count = index == 6 ? emupc::kLastBankBytes : emupc::kBankBytes;
    std::vector<uint8_t> buffer(emupc::kBankBytes, 0xEE); // what a buffer holds behind bank 6
    std::copy(image.begin() + static_cast<long>(start),
              image.begin() + static_cast<long>(start + count), buffer.begin());
    // The sum takes in just the image's own bytes, so the 0xEE filler behind bank 6 doesn't count.
    // `sum` is both seed and result: the caller starts it at 0 and passes the same variable for
    // the following banks.
    sum = cdrwfw::byte_sum(buffer.data(), count, sum);
    // The byte count limit 0xA000 equals the 40960-byte buffer, so the bank can go out in a single
    // data block.
    return host.packet(position, upgrade_packet(kSignature, bank_number, sum), 0xA000,
                       Direction::Out, buffer);
}

TEST(Firmware, SevenBanksProgramTheFlashAndItsFile) {
    TempPath flash;
    EmulatedHost host("1 cdrw flash=" + flash.path() + " program_seconds=25");
    const std::vector<uint8_t> image = cdrwfw::sample_payload();
    uint16_t sum = 0;
    Micros before_last = 0;
    for (int index = 0; index < 7; ++index) {
        // The drive completes bank 0xFF after programming, so the clock is read before that bank
        // is sent; the difference then includes the 25 emulated seconds.
        if (index == 6)
            before_last = host.pc().now();
        CommandResult r = send_bank(host, image, index, sum, kBankNumbers[index]);
        ASSERT_TRUE(r.completed) << "bank " << index;
        EXPECT_FALSE(r.check()) << "bank " << index << " error " << int(r.error);
        EXPECT_EQ(r.blocks, std::vector<uint32_t>{emupc::kBankBytes});
    }
    EXPECT_GE(host.pc().now() - before_last, 25u * 1000000) << "programming takes its time";
    const emupc::AtapiCdrw &drive = *host.pc().cdrw(1);
    EXPECT_EQ(drive.flash().bytes(), image);
    EXPECT_EQ(read_file(flash.path()), image);
    EXPECT_EQ(drive.commands().banks_received(),
              std::vector<uint8_t>(std::begin(kBankNumbers), std::end(kBankNumbers)));
}

// The file changes when the programming has completed and verified, not
// when the last bank arrives: a run that ends, or a reset that comes, while
// the drive still programs leaves the old content.
TEST(Firmware, FlashFileChangesOnlyWhenTheProgrammingCompletes) {
    enum class Then { Completes, RunEnds, Reset };
    for (Then then : {Then::Completes, Then::RunEnds, Then::Reset}) {
        SCOPED_TRACE(static_cast<int>(then));
        TempPath flash;
        // A full-size flash of 0x5A bytes, so that old content, new image and a missing file can
        // be told apart.
        const std::vector<uint8_t> old(emupc::kFlashBytes, 0x5A);
        {
            // The inner scope closes the stream, which flushes the bytes to disk before the host
            // opens the same path.
            std::ofstream file(flash.path(), std::ios::binary);
            file.write(reinterpret_cast<const char *>(old.data()),
                       static_cast<std::streamsize>(old.size()));
        }
        EmulatedHost host("1 cdrw flash=" + flash.path() + " program_seconds=25");
        const std::vector<uint8_t> image = cdrwfw::sample_payload();
        uint16_t sum = 0;
        // Banks 0 to 5 go the usual way. The last one is built by hand below, because send_bank
        // has no parameter for a time limit.
        for (int index = 0; index < 6; ++index)
            ASSERT_FALSE(send_bank(host, image, index, sum, kBankNumbers[index]).check());
        const long start = static_cast<long>(emupc::kFullBanks) * emupc::kBankBytes;
        std::vector<uint8_t> last(emupc::kBankBytes, 0);
        std::copy(image.begin() + start, image.end(), last.begin());
        sum = cdrwfw::byte_sum(last.data(), emupc::kLastBankBytes, sum);
        // The wait ends after 20 s while programming takes 25 s, so the packet has been taken but
        // the command is still running when the call returns.
        const CommandResult r = host.packet(1, upgrade_packet(kSignature, 0xFF, sum), 0xA000,
                                            Direction::Out, last, 20 * 1000000ull);
        ASSERT_TRUE(r.packet_taken);
        ASSERT_FALSE(r.completed) << "still programming after 20 s";
        EXPECT_EQ(read_file(flash.path()), old);

        if (then == Then::Reset)
            host.device_reset(1);
        // 20 s plus 10 s passes the 25 s mark. Without a reset the programming finishes here;
        // after one, the same wait shows that it was dropped and not merely delayed. RunEnds lets
        // no more time pass.
        if (then != Then::RunEnds)
            host.pass(10 * 1000000ull);
        const bool completed = then == Then::Completes;
        EXPECT_EQ(read_file(flash.path()), completed ? image : old);
        EXPECT_FALSE(std::ifstream(flash.path() + ".new").good()) << "nothing left aside";
    }
}

TEST(Firmware, FlashFileIsReadAtStart) {
    TempPath flash;
    const std::vector<uint8_t> image = cdrwfw::sample_payload();
    {
        std::ofstream file(flash.path(), std::ios::binary);
        file.write(reinterpret_cast<const char *>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }
    EmulatedHost host("1 cdrw flash=" + flash.path());
    EXPECT_EQ(host.pc().cdrw(1)->flash().bytes(), image);
}

struct RefusalCase {
    const char *name;
    // Extra settings appended to the machine line; empty leaves the drive's defaults.
    const char *knobs;
    // The banks sent, as (index into the image, number in the packet, sum off by).
    std::vector<std::array<int, 3>> sends;
    uint8_t error; // of the last command
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Each refusal ends in CHECK with the sense key in the error register, the
// flash file untouched.
TEST_P(RefusalTest, RefusedWithSenseKey) {
    const RefusalCase &c = GetParam();
    TempPath flash;
    EmulatedHost host(std::string("1 cdrw program_seconds=1 flash=") + flash.path() + " " +
                      c.knobs);
    const std::vector<uint8_t> image = cdrwfw::sample_payload();
    uint16_t sum = 0;
    CommandResult r;
    for (size_t i = 0; i < c.sends.size(); ++i) {
        const auto &[index, number, off_by] = c.sends[i];
        // The error goes into the running sum before the bank's bytes are added. With off_by 1 the
        // packet carries a sum one too high, and later sends would inherit the offset.
        sum = static_cast<uint16_t>(sum + off_by);
        r = send_bank(host, image, index, sum, static_cast<uint8_t>(number));
        ASSERT_TRUE(r.completed) << "send " << i;
        // Every send before the last must succeed, otherwise the error checked below could come
        // from an earlier bank than the case names.
        if (i + 1 < c.sends.size()) {
            ASSERT_FALSE(r.check()) << "send " << i << " error " << int(r.error);
        }
    }
    EXPECT_TRUE(r.check());
    EXPECT_EQ(r.error, c.error);
    EXPECT_TRUE(read_file(flash.path()).empty()) << "the flash file stays untouched";
}

// The complete, valid sequence, for cases in which the drive objects at bank 0xFF and not before.
std::vector<std::array<int, 3>> all_banks() {
    std::vector<std::array<int, 3>> sends;
    for (int index = 0; index < 7; ++index)
        sends.push_back({index, kBankNumbers[index], 0});
    return sends;
}

// The upper four bits of the expected error are the sense key: 0x24 carries key 2, 0x30 carries
// key 3. In the two refuse_bank cases the expected value is the one set by the error knob.
INSTANTIATE_TEST_SUITE_P(
    Verdicts, RefusalTest,
    ::testing::Values(RefusalCase{"bank_out_of_order", "", {{0, 0, 0}, {2, 2, 0}}, 0x24},
                      RefusalCase{"last_bank_early", "", {{0, 0, 0}, {6, 0xFF, 0}}, 0x24},
                      RefusalCase{"first_bank_not_zero", "", {{1, 1, 0}}, 0x24},
                      RefusalCase{"wrong_sum", "", {{0, 0, 0}, {1, 1, 1}}, 0x24},
                      RefusalCase{"refuse_bank_knob",
                                  "refuse_bank=3 error=0x2B",
                                  {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}},
                                  0x2B},
                      RefusalCase{"refuse_last_bank_knob", "refuse_bank=0xFF error=0x31",
                                  all_banks(), 0x31},
                      RefusalCase{"failing_flash", "fail_flash=1", all_banks(), 0x30}),
    [](const auto &info) { return std::string(info.param.name); });

// After a refusal the download starts again at bank 0.
TEST(Firmware, RefusalResetsTheDownload) {
    EmulatedHost host("1 cdrw program_seconds=0");
    const std::vector<uint8_t> image = cdrwfw::sample_payload();
    uint16_t sum = 0;
    ASSERT_FALSE(send_bank(host, image, 0, sum, 0).check());
    // Bank 2 right after bank 0 is refused. It gets its own sum variable, and the real one goes
    // back to 0 below because a new download starts its checksum afresh.
    uint16_t wrong = 0;
    ASSERT_TRUE(send_bank(host, image, 2, wrong, 2).check());
    sum = 0;
    for (int index = 0; index < 7; ++index)
        ASSERT_FALSE(send_bank(host, image, index, sum, kBankNumbers[index]).check()) << index;
    EXPECT_EQ(host.pc().cdrw(1)->flash().bytes(), image);
}

TEST(Firmware, FailingFlashLeavesAnotherContent) {
    EmulatedHost host("1 cdrw program_seconds=0 fail_flash=1");
    const std::vector<uint8_t> image = cdrwfw::sample_payload();
    uint16_t sum = 0;
    // Results are ignored here, since the failing flash makes bank 0xFF end in CHECK; what matters
    // is the content left behind.
    for (int index = 0; index < 7; ++index)
        send_bank(host, image, index, sum, kBankNumbers[index]);
    EXPECT_NE(host.pc().cdrw(1)->flash().bytes(), image);
}

// A drive that keeps its download to itself: any other command between bank
// 0 and bank 0xFF ends the session, the next bank is refused with a command
// sequence error (5/2C) and nothing is programmed until a new bank 0. Before
// bank 0 and without the setting, another command changes nothing.
TEST(Firmware, InterveningCommandAbortsTheDownloadWhenSet) {
    struct Case {
        const char *name;
        const char *knobs;
        // At most 5, because the loop below also sends the bank that follows this one.
        int after_index; // the other command comes after this bank; -1: before bank 0
        bool refused;
    };
    constexpr std::array<uint8_t, 12> kTestUnitReady = {emupc::kOpTestUnitReady};
    constexpr std::array<uint8_t, 12> kRequestSense = {emupc::kOpRequestSense, 0, 0, 0, 18};
    // Sense key 5 in the upper four bits plus the abort bit, 0x04.
    constexpr uint8_t kIllegalRequestAbort = 0x54;
    for (const Case &c : {Case{"after bank 0", "abort_on_intervening=1", 0, true},
                          Case{"after bank 5", "abort_on_intervening=1", 5, true},
                          Case{"before bank 0", "abort_on_intervening=1", -1, false},
                          Case{"not set", "", 0, false}}) {
        SCOPED_TRACE(c.name);
        TempPath flash;
        EmulatedHost host(std::string("1 cdrw program_seconds=0 flash=") + flash.path() + " " +
                          c.knobs);
        const std::vector<uint8_t> image = cdrwfw::sample_payload();
        uint16_t sum = 0;
        // An index of -1 never matches inside the loop, so this case sends its other command here,
        // ahead of bank 0.
        if (c.after_index < 0) {
            ASSERT_FALSE(host.packet(1, kTestUnitReady, 0, Direction::None).check());
        }
        CommandResult r;
        for (int index = 0; index < 7; ++index) {
            r = send_bank(host, image, index, sum, kBankNumbers[index]);
            if (index != c.after_index)
                continue;
            ASSERT_FALSE(r.check());
            ASSERT_FALSE(host.packet(1, kTestUnitReady, 0, Direction::None).check());
            // The bank after the interruption is sent here and not by the next pass, so that a
            // refused case can stop with its result in `r`.
            r = send_bank(host, image, index + 1, sum, kBankNumbers[index + 1]);
            ASSERT_TRUE(r.completed);
            if (c.refused)
                break;
            // Skips the bank just sent. With after_index 0 the order is bank 0, TEST UNIT READY,
            // bank 1, and the loop goes on with bank 2.
            ++index;
        }
        if (!c.refused) {
            EXPECT_FALSE(r.check());
            EXPECT_EQ(read_file(flash.path()), image);
            continue;
        }
        EXPECT_EQ(r.error, kIllegalRequestAbort);
        // Sense data is reported once, so this must directly follow the refused bank. Byte 2 holds
        // the sense key and byte 12 the additional code.
        const CommandResult sense = host.packet(1, kRequestSense, 18, Direction::In);
        ASSERT_EQ(sense.data.size(), 18u);
        EXPECT_EQ(sense.data[2], 0x05);
        EXPECT_EQ(sense.data[12], 0x2C);
        EXPECT_TRUE(read_file(flash.path()).empty());
        // The session is over for every later bank, until a bank 0 opens the next.
        const size_t next = static_cast<size_t>(c.after_index) + 2;
        // After bank 0 the next one to try is bank 2; after bank 5 the value is 7 and no bank is
        // left. `sum` already includes the refused bank, so the checksum is right and the closed
        // session alone explains the refusal.
        if (next < 7) {
            EXPECT_EQ(send_bank(host, image, static_cast<int>(next), sum, kBankNumbers[next]).error,
                      kIllegalRequestAbort);
        }
        sum = 0;
        for (int index = 0; index < 7; ++index)
            ASSERT_FALSE(send_bank(host, image, index, sum, kBankNumbers[index]).check()) << index;
        EXPECT_EQ(read_file(flash.path()), image);
    }
}

// Without the build's signature a MODE SELECT (10) is an ordinary one.
TEST(Firmware, OtherSignatureIsAPlainModeSelect) {
    EmulatedHost host("1 cdrw signature=0x01,0x02,0x03,0x04");
    const std::vector<uint8_t> image = cdrwfw::sample_payload();
    uint16_t sum = 0;
    // The command completes without error, yet the drive records no bank: it took the data as
    // ordinary mode parameters.
    CommandResult r = send_bank(host, image, 0, sum, 0);
    EXPECT_TRUE(r.completed);
    EXPECT_FALSE(r.check());
    EXPECT_TRUE(host.pc().cdrw(1)->commands().banks_received().empty());

    // `sum` still holds the checksum of bank 0 from the first send. The same 40960 bytes go out
    // again, so it fits without being recomputed, and the signature is what differs.
    CommandResult own = host.packet(1, upgrade_packet({1, 2, 3, 4}, 0, sum), 0xA000, Direction::Out,
                                    std::vector<uint8_t>(image.begin(), image.begin() + 40960));
    EXPECT_FALSE(own.check());
    EXPECT_EQ(host.pc().cdrw(1)->commands().banks_received(), std::vector<uint8_t>{0});
}

} // namespace
} // namespace emupc_test
