// Machine descriptions, firmware files and the checks every end of a run
// shares.
#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace e2e {

// Interrupt controller masks the tests start from: IRQ 14 and 15 open, so
// the utility's closing of a line during its waits shows in the trace, and
// an end that forgets to put the masks back differs from the start.
constexpr std::uint32_t START_MASTER_MASK = 0x98;
constexpr std::uint32_t START_SLAVE_MASK = 0x0E;
constexpr std::uint32_t PIC_MASTER_MASK_PORT = 0x21;
constexpr std::uint32_t PIC_SLAVE_MASK_PORT = 0xA1;
constexpr std::uint32_t PRIMARY_BASE = 0x1F0;
constexpr std::uint32_t SECONDARY_BASE = 0x170;
constexpr std::uint8_t MODE_SELECT_10 = 0x55;
constexpr std::uint8_t LAST_BANK = 0xFF;

inline std::string pic_line() {
    return "pic master_mask=0x98 slave_mask=0x0E\n";
}

// The base port of the channel of a position 0..3.
inline std::uint32_t channel_base(int position) {
    return position < 2 ? PRIMARY_BASE : SECONDARY_BASE;
}

// A CD-RW line of a machine file, with its flash file in dir.
inline std::string cdrw(const TempDir &dir, int position, const std::string &options = "") {
    return std::to_string(position) +
           " cdrw flash=" + (dir / ("flash" + std::to_string(position) + ".bin")).string() +
           (options.empty() ? "" : " " + options) + "\n";
}

inline std::filesystem::path flash_of(const TempDir &dir, int position) {
    return dir / ("flash" + std::to_string(position) + ".bin");
}

// The firmware-download packets (vendor MODE SELECT (10)) sent on a channel.
inline std::vector<Bytes> download_packets(const Trace &trace, std::uint32_t base) {
    std::vector<Bytes> found;
    for (const Bytes &p : trace.packets(base)) {
        if (p[0] == MODE_SELECT_10)
            found.push_back(p);
    }
    return found;
}

inline std::vector<int> bank_numbers(const Trace &trace, std::uint32_t base) {
    std::vector<int> banks;
    for (const Bytes &p : download_packets(trace, base))
        banks.push_back(p[6]);
    return banks;
}

// Every end of a run after the start-up puts back the controllers' masks
// (and the vectors, checked where the machine reports them).
inline void expect_masks_restored(const Outcome &outcome) {
    const auto master = outcome.trace.byte_writes(PIC_MASTER_MASK_PORT);
    const auto slave = outcome.trace.byte_writes(PIC_SLAVE_MASK_PORT);
    ASSERT_FALSE(master.empty()) << "no write to the master mask";
    ASSERT_FALSE(slave.empty()) << "no write to the slave mask";
    EXPECT_EQ(master.back(), START_MASTER_MASK);
    EXPECT_EQ(slave.back(), START_SLAVE_MASK);
}

// The vectors 0x76 and 0x77 as the run found them; the machine reports the
// table it ends with.
void expect_vectors_restored(const Outcome &outcome);

// The rows of the screen from row `first` on, as text.
inline std::vector<std::string> rows_from(const Screen &screen, int first) {
    std::vector<std::string> rows;
    for (int r = first; r <= Screen::ROWS; ++r)
        rows.push_back(screen.row(r));
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

// The transcript with the trailing blanks of every line removed.
inline std::string trimmed_lines(const std::string &transcript) {
    std::string result;
    std::string line;
    for (char c : transcript) {
        if (c == '\n') {
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            result += line + '\n';
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    return result + line;
}

// Cases of the parameterised tests print as their names.
template <typename Case> auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    return os << c.name;
}

// The transcript with rows that fill the screen's width joined to the next,
// as a message that wrapped was written.
inline std::string unwrapped(const std::string &transcript) {
    std::string result;
    std::size_t start = 0;
    while (start < transcript.size()) {
        std::size_t end = transcript.find('\n', start);
        if (end == std::string::npos)
            end = transcript.size();
        result += transcript.substr(start, end - start);
        if (end - start != static_cast<std::size_t>(Screen::COLUMNS))
            result += '\n';
        start = end + 1;
    }
    return result;
}

constexpr const char *BANNER = "CDRW Firmware Upgrade program (V5.0)";
constexpr const char *DETECTING = "Detecting CDRW drives (Check 2 IDE cables, 4 ports)";
constexpr const char *CHANNEL_1_DONE = "Check IDE #1 ok.";
constexpr const char *CHANNEL_2_DONE = "Check IDE #2 ok.";
constexpr const char *RESTART = "Please restart your computer.";
constexpr const char *SUCCESS = "New firmware upgrade successfully.";
constexpr const char *POWER = "Please don't turn off the power.";
constexpr const char *NOT_FIT = "This firmware version can not be updated.";
constexpr const char *WRONG_NUMBER = "Error drive number select";
constexpr const char *QUESTION = "Which drive do you want to upgrade (q: quit) ?";
constexpr const char *LABEL = "ATAPI   CD-R/RW         ";

constexpr std::uint8_t ATTR_NORMAL = 0x07;
constexpr std::uint8_t ATTR_RED = 4;
constexpr std::uint8_t ATTR_POWER = 138;
constexpr std::uint8_t ATTR_SUCCESS = 10;

// A sealed external firmware file of the given size and identification.
inline std::filesystem::path firmware_file(const TempDir &dir, const std::string &name,
                                           std::size_t size, const std::string &id5,
                                           std::uint32_t seed = 1) {
    Bytes image = pattern(size, seed);
    seal(image, id5);
    write_file(dir / name, image);
    return dir / name;
}

// What the drive's flash holds after taking a file: its first 262144 bytes,
// zero-filled behind a shorter file.
inline Bytes flashed_image(const Bytes &file) {
    Bytes image(file.begin(), file.begin() + std::min(file.size(), IMAGE_SIZE));
    image.resize(IMAGE_SIZE, 0);
    return image;
}

} // namespace e2e
