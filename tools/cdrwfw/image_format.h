// The firmware image and its two containers, as the utility reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cdrwfw {

using Bytes = std::vector<std::uint8_t>;

constexpr int BANKS = 7;
constexpr std::size_t IMAGE_SIZE = 262144;
constexpr std::size_t BANK_SIZE = 40960;      // banks 0 to 5
constexpr std::size_t LAST_BANK_SIZE = 16384; // bank 6
constexpr std::size_t MARKER_BLOCK_SIZE = 30;
constexpr std::size_t ID_BLOCK_SIZE = 9;
constexpr std::size_t CHECKSUM_DIGITS = 4;
constexpr std::size_t IDENTIFICATION_SIZE = 5;
constexpr std::size_t CHUNK_SIZE = 40960; // what the bank search reads at once

constexpr std::string_view MARKER_TEXT = "ZOV CD-ROM UPGRADE";
// The marker text and the zero byte behind it: what the bank search matches.
constexpr std::size_t MARKER_MATCH_SIZE = MARKER_TEXT.size() + 1;
// The last position of a chunk at which a match still fits.
constexpr std::size_t LAST_MARKER_START = CHUNK_SIZE - MARKER_MATCH_SIZE;
// What the build puts into the spare bytes of the first marker block (behind
// the marker text's zero byte, which the bank search never reads past) when
// the image is its generated sample: a program that can reach a real drive
// refuses to send such an image. Embedding firmware clears it.
constexpr std::string_view SAMPLE_MARK = "SAMPLE ONLY";
static_assert(SAMPLE_MARK.size() == MARKER_BLOCK_SIZE - MARKER_MATCH_SIZE);
// Consecutive marker blocks in the executable.
constexpr std::size_t MARKER_SPACING = MARKER_BLOCK_SIZE + BANK_SIZE;
// Of the identification block's file offset: every marker then keeps its
// first 19 bytes inside one chunk, wherever the block lands.
constexpr std::size_t ID_BLOCK_ALIGNMENT = 256;

constexpr std::size_t bank_size(int bank) {
    return bank == BANKS - 1 ? LAST_BANK_SIZE : BANK_SIZE;
}
constexpr std::size_t bank_start(int bank) {
    return static_cast<std::size_t>(bank) * BANK_SIZE;
}

static_assert(bank_start(BANKS - 1) + LAST_BANK_SIZE == IMAGE_SIZE);
static_assert(CHUNK_SIZE % ID_BLOCK_ALIGNMENT == 0 &&
                  CHUNK_SIZE - ID_BLOCK_ALIGNMENT + ID_BLOCK_SIZE +
                          (BANKS - 1) * (MARKER_SPACING - CHUNK_SIZE) <=
                      LAST_MARKER_START,
              "an aligned identification block keeps every marker inside its chunk");

// A failure the tool reports and ends with: says what failed, on what input.
class ToolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file that cannot be read or written.
class FileError : public ToolError {
  public:
    using ToolError::ToolError;
};

// The 30-byte marker block: the marker text, then zero bytes, or then the
// sample mark.
Bytes marker_block(bool sample = false);
// Whether the marker block at `marker` carries the sample mark.
bool holds_sample_mark(const Bytes &file, std::size_t marker);
// The marker text with its zero byte, the constant the bank search compares with.
Bytes marker_constant();

// File offsets at which the marker text and a zero byte stand, in file order.
std::vector<std::size_t> marker_matches(const Bytes &file);

// Sum of bytes modulo 65536, carried on from `start`.
std::uint16_t byte_sum(const std::uint8_t *bytes, std::size_t count, std::uint16_t start = 0);
std::uint16_t byte_sum(const Bytes &bytes);
// Four upper-case hexadecimal digits, most significant first.
std::string checksum_digits(std::uint16_t checksum);
// The value the utility takes from four stored digits: each upper-cased, then
// counted from '0' below 0x40 and from 'A' - 10 above; any byte gives a value.
std::uint16_t stored_checksum(const std::uint8_t *digits);

// A byte string for messages: printable ASCII as it stands, others as \xNN.
std::string printable(const std::uint8_t *bytes, std::size_t count);
std::string hex_offset(std::size_t offset);

} // namespace cdrwfw
