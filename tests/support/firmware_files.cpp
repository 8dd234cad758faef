/*
 * Makes firmware test data in memory: a reproducible payload, a buffer whose stored checksum
 * digits agree with its byte sum, and a program-like file with an image behind filler. seal
 * searches for its checksum, because the digits are part of the sum they state. The functions
 * share no state.
 */
#include "tests/support/firmware_files.h"

#include "image_builder.h"

#include <algorithm>
#include <stdexcept>

namespace cdrwtest {

Bytes pattern(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on any platform. The
    // top byte is taken because the low bits of such a generator repeat after short periods.
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (std::uint8_t &b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

void seal(Bytes &file, const std::string &id5) {
    using cdrwfw::CHECKSUM_DIGITS;
    // Bytes beyond IMAGE_SIZE are neither summed nor changed.
    const std::size_t summed = std::min(file.size(), cdrwfw::IMAGE_SIZE);
    if (summed < cdrwfw::ID_BLOCK_SIZE + 2 || id5.size() != cdrwfw::IDENTIFICATION_SIZE)
        throw std::runtime_error("seal: file too short or identification not five characters");
    std::copy(id5.begin(), id5.end(), file.begin() + CHECKSUM_DIGITS);
    const std::size_t fix = summed - 2;
    // The adjustment bytes and the digits are cleared before summing, so base holds just the
    // contribution of the remaining bytes, id5 included.
    file[fix] = file[fix + 1] = 0;
    std::fill_n(file.begin(), CHECKSUM_DIGITS, 0);
    const std::uint16_t base = cdrwfw::byte_sum(file.data(), summed);
    // The digits are summed too: look for a value whose digits and two
    // adjustment bytes make the sum come out.
    for (unsigned target = 0; target < 0x10000; ++target) {
        const std::string digits = cdrwfw::checksum_digits(static_cast<std::uint16_t>(target));
        const std::uint16_t with_digits = cdrwfw::byte_sum(
            reinterpret_cast<const std::uint8_t *>(digits.data()), CHECKSUM_DIGITS, base);
        // What the two last bytes must still add, modulo 65536. For target 0x1234 and with_digits
        // 0x1100 it is 308, stored as 255 and 53; above 510 two bytes cannot hold it and the next
        // target is tried.
        const unsigned adjust = (target - with_digits) & 0xFFFF;
        if (adjust > 2 * 255)
            continue;
        std::copy(digits.begin(), digits.end(), file.begin());
        file[fix] = static_cast<std::uint8_t>(std::min(adjust, 255u));
        file[fix + 1] = static_cast<std::uint8_t>(adjust - file[fix]);
        return;
    }
    throw std::runtime_error("seal: no checksum fits");
}

Bytes executable_with_image(const Bytes &payload, const std::string &id5, std::size_t prefix,
                            const std::string &digits) {
    constexpr std::uint8_t kNop = 0x90;
    Bytes file(prefix, kNop);
    const Bytes raw = cdrwfw::raw_image(payload, id5);
    file.insert(file.end(), raw.begin(), raw.end());
    // Overwrites the digits without adjusting the sum, so a caller can produce an image whose
    // checksum does not match. A non-empty digits must have at least CHECKSUM_DIGITS characters.
    if (!digits.empty())
        std::copy_n(digits.begin(), cdrwfw::CHECKSUM_DIGITS,
                    file.begin() + static_cast<long>(prefix));
    return file;
}

} // namespace cdrwtest
