// Whole upgrades on emulated machines: the default run, the firmware files,
// the checksum gate and the drive's refusals.
#include "machines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

using e2e::operator<<;

// The rows a successful download leaves behind the choice of the drive.
void expect_success_rows(const Screen &screen, int first, std::uint16_t checksum) {
    const std::vector<std::string> rows = rows_from(screen, first);
    ASSERT_GE(rows.size(), 7u) << screen.text();
    EXPECT_EQ(rows[0], "downloading firmware ok.");
    EXPECT_EQ(rows[1], "firmware check sum : " + checksum_digits(checksum));
    EXPECT_EQ(rows[2], POWER);
    EXPECT_EQ(rows[3], "upgrading firmware.. (need about 30 secs) ok.");
    EXPECT_EQ(rows[4], SUCCESS);
    EXPECT_TRUE(is_elapsed_row(rows[5])) << rows[5];
    EXPECT_EQ(rows[6], RESTART);
    EXPECT_EQ(screen.attribute_of(POWER), ATTR_POWER);
    EXPECT_EQ(screen.attribute_of(SUCCESS), ATTR_SUCCESS);
    EXPECT_EQ(screen.attribute_of("firmware check sum"), ATTR_NORMAL);
}

TEST(DefaultRun, UpgradesTheDriveFromTheExecutablesOwnImage) {
    TempDir dir;
    const Outcome outcome = run_twice(dir, invoke({}, pic_line() + "0 disk\n" + cdrw(dir, 1)));

    const Bytes payload = build_payload();
    EXPECT_EQ(outcome.status, 0);
    const std::vector<std::string> expected_head = {
        BANNER,
        DETECTING,
        CHANNEL_1_DONE,
        CHANNEL_2_DONE,
        "Total 1 drives detected but only the following drives can be upgraded.",
        std::string("Drive 0 : ") + LABEL + ", firmware version:AB2C",
    };
    // The vector counts from 0 and the screen from 1: entry 5, the drive's line, is row 6, so the
    // success rows start at 7.
    for (std::size_t i = 0; i < expected_head.size(); ++i)
        EXPECT_EQ(outcome.screen.row(static_cast<int>(i) + 1), expected_head[i]);
    expect_success_rows(outcome.screen, 7, byte_sum(payload));

    // Exactly the image's bytes in the flash, sent as banks 0..5 and 0xFF
    // with the running checksum.
    EXPECT_TRUE(read_file(flash_of(dir, 1)) == payload) << "flash differs from the payload";
    const auto packets = download_packets(outcome.trace, PRIMARY_BASE);
    ASSERT_EQ(packets.size(), 7u);
    // Not reset between banks, so the value in a packet covers the image from its start to the end
    // of that bank. It wraps at 65536: 0xFFF0 plus a byte 0x20 gives 0x0010.
    std::uint16_t running = 0;
    for (std::size_t k = 0; k < packets.size(); ++k) {
        // Six banks of 40960 bytes make 245760; the last sum adds the remaining 16384 image bytes,
        // 262144 in all.
        const std::size_t size = k == 6 ? 16384 : BANK_SIZE;
        for (std::size_t i = 0; i < size; ++i)
            running = static_cast<std::uint16_t>(running + payload[k * BANK_SIZE + i]);
        EXPECT_EQ(packets[k][6], k == 6 ? LAST_BANK : k);
        // Bytes 7 and 8 are the length, high byte first: 0xA000 is 40960. The last packet
        // announces a full bank too, although its checksum adds just 16384 bytes.
        EXPECT_EQ(packets[k][7], 0xA0);
        EXPECT_EQ(packets[k][8], 0x00);
        EXPECT_EQ(packets[k][9] << 8 | packets[k][10], running) << "bank " << k;
    }
    expect_masks_restored(outcome);
    expect_vectors_restored(outcome);

    const double emulated_seconds = outcome.trace.last_microseconds() / 1e6;
    RecordProperty("emulated_seconds", std::to_string(emulated_seconds));
    RecordProperty("host_seconds", std::to_string(outcome.host_seconds));
    std::printf("default run: %.3f s emulated, %.3f s host\n", emulated_seconds,
                outcome.host_seconds);
}

TEST(DefaultRun, TheBuiltInMachineGivesTheSameScreen) {
    TempDir described;
    TempDir built_in;
    const Outcome a = run(described, invoke({}, "0 disk\n1 cdrw\n"));
    const Outcome b = run(built_in, {});
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(without_elapsed(b.screen.text()), without_elapsed(a.screen.text()));
    EXPECT_NE(b.screen.find_row(SUCCESS), 0) << b.screen.text();
}

// The host's one line on standard error before the run: which machine, and
// whose flash outlives the run. The transcript stays the utility's own.
TEST(HostNote, SaysWhichMachineRunsAndWhichFlashIsKept) {
    TempDir dir;
    const std::string machine_file = (dir / "machine.txt").string();
    const std::string kept = "the flash of the drive at position 1 is kept in " +
                             flash_of(dir, 1).string() + "; at position 3 is kept in " +
                             flash_of(dir, 3).string();
    const std::string lost = "no drive's flash is kept in a file";
    const struct {
        std::optional<std::string> machine;
        std::string note;
    } cases[] = {
        {std::nullopt, "cdrwflash: runs on the default emulated PC, not on real hardware; " + lost},
        {"0 disk\n1 cdrw\n", "cdrwflash: runs on the emulated PC of machine file " + machine_file +
                                 ", not on real hardware; " + lost},
        {cdrw(dir, 1) + cdrw(dir, 3), "cdrwflash: runs on the emulated PC of machine file " +
                                          machine_file + ", not on real hardware; " + kept},
    };
    for (const auto &c : cases) {
        const Outcome outcome = run(dir, invoke({}, c.machine));
        EXPECT_EQ(outcome.status, 0);
        // rfind with position 0 looks at the start of the text alone, so standard error has to
        // begin with the note.
        EXPECT_EQ(outcome.err.rfind(c.note, 0), 0u) << outcome.err;
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_EQ(outcome.out.find("cdrwflash:"), std::string::npos) << outcome.out;
    }
}

// On a terminal the live screen clears it at start: the note comes once,
// below the screen, when the run ends.
TEST(HostNote, OnATerminalComesBelowTheScreenAtTheEnd) {
    // forkpty makes the terminal the child's standard input, output and error, so note and screen
    // arrive in one stream and their order can be compared by position.
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        ::unsetenv("CDRWFLASH_MACHINE");
        const std::string program = cdrwflash_path().string();
        ::execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    std::string seen;
    char buffer[4096];
    // Drains the terminal before waiting for the child: a child with more output than the terminal
    // buffers would block, and a wait placed first would never end. A read interrupted by a signal
    // is tried again.
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got > 0)
            seen.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break; // EIO once the child has closed its side
    }
    ::close(terminal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string note = "cdrwflash: runs on the default emulated PC";
    const std::size_t at = seen.find(note);
    ASSERT_NE(at, std::string::npos) << seen;
    EXPECT_EQ(seen.find(note, at + 1), std::string::npos) << "said once";
    // A missing text gives npos, the largest size, so this and the next check also fail when the
    // success line or the clear sequence was never written.
    EXPECT_GT(at, seen.rfind(SUCCESS)) << "after the screen";
    EXPECT_GT(at, seen.find("\x1b[2J")) << "after the screen was cleared";
}

// Named firmware files: short ones are zero-filled, long ones cut at the
// image size; the identification block is part of the image.
struct FileCase {
    // Becomes the end of the test's name, so it must be unique and hold nothing but letters,
    // digits and underscores.
    const char *name;
    std::size_t size;
};

class NamedFile : public testing::TestWithParam<FileCase> {};

// Checksum and flash are both held against flashed_image() of the file's bytes, so no size needs
// expected values of its own. A short file still has to send all seven banks.
TEST_P(NamedFile, FlashHoldsTheImageItsBytesMake) {
    TempDir dir;
    const auto file = firmware_file(dir, "FW.BIN", GetParam().size, "AB2C ", 7);
    const Bytes bytes = read_file(file);
    const Outcome outcome = run(dir, invoke({"FW.BIN"}, pic_line() + cdrw(dir, 1)));

    EXPECT_EQ(outcome.status, 0);
    expect_success_rows(outcome.screen, 7, byte_sum(flashed_image(bytes)));
    EXPECT_TRUE(read_file(flash_of(dir, 1)) == flashed_image(bytes));
    EXPECT_EQ(bank_numbers(outcome.trace, PRIMARY_BASE),
              (std::vector<int>{0, 1, 2, 3, 4, 5, LAST_BANK}));
    expect_masks_restored(outcome);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NamedFile,
                         testing::Values(FileCase{"Exact", IMAGE_SIZE},
                                         FileCase{"Short100000", 100000},
                                         FileCase{"Long300000", 300000}),
                         [](const auto &info) { return std::string(info.param.name); });

// Bank 2 of a 100000-byte file is its last 18080 bytes and zeros; banks 3 to
// 6 go out as zero bytes, bank 6 with all 40960 bytes of the buffer.
TEST(NamedFile, ShortFileBanksAreZeroFilledOnTheWire) {
    TempDir dir;
    const auto file = firmware_file(dir, "FW.BIN", 100000, "AB2C ", 3);
    const Bytes bytes = read_file(file);
    const Outcome outcome = run(dir, invoke({"FW.BIN"}, pic_line() + cdrw(dir, 1)));
    ASSERT_EQ(outcome.status, 0);

    // The data words written after each download packet, per bank.
    std::vector<Bytes> banks;
    // Walks the trace as a small state machine: a write to base + 7 starts a new command, 0xA0
    // (PACKET) is followed by six packet words, and the words after those are bank data.
    bool in_download = false;
    std::size_t packet_words = 0;
    for (const TraceEvent &e : outcome.trace.events()) {
        if (e.op == "outb" && e.port == PRIMARY_BASE + 7) {
            in_download = false;
            packet_words = 0;
            if (e.value == 0xA0)
                in_download = true;
            continue;
        }
        if (!in_download || e.op != "outw" || e.port != PRIMARY_BASE)
            continue;
        if (packet_words < 6) {
            // The low byte of the first word is the opcode. For any other opcode the flag drops
            // here and the words up to the next command are skipped, so no bank is opened for it.
            if (packet_words == 0 && (e.value & 0xFF) != MODE_SELECT_10)
                in_download = false;
            if (++packet_words == 6)
                banks.emplace_back();
            continue;
        }
        // The low half of a word is the earlier byte: 0xBBAA adds AA, then BB. The sixth packet
        // word has already opened the bank that back() refers to.
        banks.back().push_back(static_cast<std::uint8_t>(e.value));
        banks.back().push_back(static_cast<std::uint8_t>(e.value >> 8));
    }
    ASSERT_EQ(banks.size(), 7u);
    const Bytes image = flashed_image(bytes);
    for (std::size_t k = 0; k < 7; ++k) {
        ASSERT_EQ(banks[k].size(), BANK_SIZE) << "bank " << k;
        // Banks 0 to 5 are slices of the image up to byte 245760. A full seventh slice would run
        // past the image's end, so bank 6 is compared with zeros instead.
        const Bytes expected =
            k < 6 ? Bytes(image.begin() + k * BANK_SIZE, image.begin() + (k + 1) * BANK_SIZE)
                  : Bytes(BANK_SIZE, 0);
        EXPECT_TRUE(banks[k] == expected) << "bank " << k;
    }
}

// A corrupted image never reaches bank 0xFF and leaves the flash as it was.
TEST(ChecksumGate, CorruptedImageIsNotProgrammed) {
    TempDir dir;
    const auto file = firmware_file(dir, "FW.BIN", IMAGE_SIZE, "AB2C ", 5);
    Bytes bytes = read_file(file);
    // Flipping bit 0 changes the byte by exactly one, so the 16-bit sum must differ too. Offset
    // 200000 lies in bank 4 (163840 to 204799), yet bank 5 is still sent: the verdict comes after
    // the six banks.
    bytes[200000] ^= 0x01;
    write_file(file, bytes);
    const Bytes old_flash = pattern(IMAGE_SIZE, 99);
    // Known old content lets the test tell an untouched flash from one that was erased or written.
    write_file(flash_of(dir, 1), old_flash);

    const Outcome outcome = run_twice(dir, invoke({"FW.BIN"}, pic_line() + cdrw(dir, 1)));

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(rows_from(outcome.screen, 7),
              (std::vector<std::string>{"downloading firmware ok.",
                                        "The firmware check sum is not correct.",
                                        "New firmware upgrade fail.", RESTART}));
    EXPECT_EQ(outcome.screen.attribute_of("The firmware check sum is not correct."), ATTR_RED);
    // Normal here, whereas a refusal by the drive shows the same text in red.
    EXPECT_EQ(outcome.screen.attribute_of("New firmware upgrade fail."), ATTR_NORMAL);
    EXPECT_EQ(bank_numbers(outcome.trace, PRIMARY_BASE), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(read_file(flash_of(dir, 1)) == old_flash) << "flash changed";
    expect_masks_restored(outcome);
    expect_vectors_restored(outcome);
}

// The drive's refusal of a bank, by error register: the reason line for
// sense keys 2 and 3, none for any other.
struct RefusalCase {
    const char *name;
    const char *knob;
    int last_bank_sent;
    // Whether the POWER row must be on the screen. It follows the checksum row and precedes the
    // last bank, so a refusal of bank 0 or 2 comes too early for it.
    bool after_last_bank;
    const char *reason; // empty: no reason line
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, ReportsTheReasonAndEndsTheRun) {
    const RefusalCase &c = GetParam();
    TempDir dir;
    const Bytes old_flash = pattern(IMAGE_SIZE, 42);
    write_file(flash_of(dir, 1), old_flash);
    const Outcome outcome = run_twice(dir, invoke({}, pic_line() + cdrw(dir, 1, c.knob)));

    EXPECT_EQ(outcome.status, 0);
    const std::vector<int> banks = bank_numbers(outcome.trace, PRIMARY_BASE);
    ASSERT_FALSE(banks.empty());
    // A refusal must end the transfer: with bank 2 refused, no packet for bank 3 may follow.
    EXPECT_EQ(banks.back(), c.last_bank_sent);

    std::vector<std::string> tail;
    if (std::string(c.reason).empty())
        tail = {"New firmware upgrade fail.", RESTART};
    else
        tail = {c.reason, "New firmware upgrade fail.", RESTART};
    // Only the end of the screen is compared, because the rows before it depend on how far the run
    // got. The size check keeps the iterator arithmetic inside the vector.
    std::vector<std::string> rows = rows_from(outcome.screen, 1);
    ASSERT_GE(rows.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(rows.end() - static_cast<long>(tail.size()), rows.end()),
              tail)
        << outcome.screen.text();
    if (!std::string(c.reason).empty()) {
        EXPECT_EQ(outcome.screen.attribute_of(c.reason), ATTR_RED);
    }
    EXPECT_EQ(outcome.screen.attribute_of("New firmware upgrade fail."), ATTR_RED);
    EXPECT_EQ(outcome.screen.attribute_of(RESTART), ATTR_NORMAL);
    EXPECT_EQ(outcome.screen.find_row(SUCCESS), 0);
    EXPECT_EQ(outcome.screen.find_row(POWER) != 0, c.after_last_bank);
    EXPECT_TRUE(read_file(flash_of(dir, 1)) == old_flash) << "flash changed";
    expect_masks_restored(outcome);
    expect_vectors_restored(outcome);
}

// The high four bits of the error value are the sense key: 0x24 gives 2 and 0x31 gives 3, each
// with its reason line, while 0x50 gives 5 and has none.
INSTANTIATE_TEST_SUITE_P(
    ErrorRegister, Refusal,
    testing::Values(RefusalCase{"Received0x24", "refuse_bank=2 error=0x24", 2, false,
                                "The firmware received is not correct."},
                    RefusalCase{"Flash0x31", "refuse_bank=0xFF error=0x31", LAST_BANK, true,
                                "The firmware written in flash memory is not correct."},
                    RefusalCase{"FlashVerifyFails", "fail_flash=1", LAST_BANK, true,
                                "The firmware written in flash memory is not correct."},
                    RefusalCase{"NoReason0x50", "refuse_bank=0 error=0x50", 0, false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
