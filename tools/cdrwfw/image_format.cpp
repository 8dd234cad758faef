#include "image_format.h"

#include <algorithm>
#include <cstdio>

namespace cdrwfw {

Bytes marker_block(bool sample) {
    Bytes block(MARKER_BLOCK_SIZE, 0);
    std::copy(MARKER_TEXT.begin(), MARKER_TEXT.end(), block.begin());
    if (sample)
        std::copy(SAMPLE_MARK.begin(), SAMPLE_MARK.end(), block.begin() + MARKER_MATCH_SIZE);
    return block;
}

bool holds_sample_mark(const Bytes &file, std::size_t marker) {
    const std::size_t at = marker + MARKER_MATCH_SIZE;
    return at <= file.size() && file.size() - at >= SAMPLE_MARK.size() &&
           std::equal(SAMPLE_MARK.begin(), SAMPLE_MARK.end(), file.begin() + static_cast<long>(at));
}

Bytes marker_constant() {
    Bytes constant(MARKER_MATCH_SIZE, 0);
    std::copy(MARKER_TEXT.begin(), MARKER_TEXT.end(), constant.begin());
    return constant;
}

std::vector<std::size_t> marker_matches(const Bytes &file) {
    const Bytes needle = marker_constant();
    std::vector<std::size_t> matches;
    auto at = file.begin();
    while ((at = std::search(at, file.end(), needle.begin(), needle.end())) != file.end()) {
        matches.push_back(static_cast<std::size_t>(at - file.begin()));
        // Moving on by one byte keeps the offsets strictly ascending, which the binary searches
        // over them in check_layout need.
        ++at;
    }
    return matches;
}

std::uint16_t byte_sum(const std::uint8_t *bytes, std::size_t count, std::uint16_t start) {
    // Cutting a 32-bit sum to 16 bits at the end equals wrapping at every step, since 65536
    // divides 2^32.
    std::uint32_t sum = start;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<std::uint16_t>(sum);
}

std::uint16_t byte_sum(const Bytes &bytes) {
    return byte_sum(bytes.data(), bytes.size());
}

std::string checksum_digits(std::uint16_t checksum) {
    char text[CHECKSUM_DIGITS + 1];
    std::snprintf(text, sizeof text, "%04X", checksum);
    return text;
}

std::uint16_t stored_checksum(const std::uint8_t *digits) {
    std::uint16_t value = 0;
    for (std::size_t i = 0; i < CHECKSUM_DIGITS; ++i) {
        std::uint8_t u = digits[i];
        if (u >= 'a' && u <= 'z')
            u = static_cast<std::uint8_t>(u - 'a' + 'A');
        // The subtraction wraps in eight bits: a space (0x20) gives 0xF0, so "00 1" reads as
        // 0x0F01.
        const auto digit = static_cast<std::uint8_t>(u < 0x40 ? u - 0x30 : u - 0x37);
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

std::string printable(const std::uint8_t *bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // The backslash is escaped too, so \x in a message can only begin an escape.
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
            text += static_cast<char>(bytes[i]);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", bytes[i]);
            text += escaped;
        }
    }
    return text;
}

std::string hex_offset(std::size_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08zX", offset);
    return text;
}

} // namespace cdrwfw
