/*
 * Judges a file by its first bytes and an identification block by the bytes a view holds. The
 * detected container decides how the view is built, so detection comes first. The two block checks
 * then work on that view alone and never touch the file.
 */
#include "reading.h"

#include <algorithm>
#include <cctype>

namespace cdrwfw {

namespace {

constexpr std::string_view MZ_MAGIC = "MZ";
// Two literals, because E is a hexadecimal digit and would otherwise be taken into the \x escape.
constexpr std::string_view ELF_MAGIC = "\x7F"
                                       "ELF";

bool starts_with(const Bytes &file, std::string_view magic) {
    return file.size() >= magic.size() && std::equal(magic.begin(), magic.end(), file.begin());
}

// The digit value the utility computes for one stored character.
unsigned digit_value(std::uint8_t character) {
    // Three leading zeros add nothing, so the four-digit value is that of the last character
    // alone.
    const std::uint8_t digits[CHECKSUM_DIGITS] = {'0', '0', '0', character};
    return stored_checksum(digits);
}

} // namespace

Reading detect_reading(const Bytes &file) {
    if (starts_with(file, MZ_MAGIC))
        return {Container::executable, "it starts with \"MZ\", like the DOS build's executable"};
    if (starts_with(file, ELF_MAGIC))
        return {Container::executable,
                "it starts with \"\\x7FELF\", like the host's and the bare-metal build's"};
    return {Container::firmware_file, "it starts like no executable"};
}

bool fits_port_mode(const ImageView &view) {
    const auto *id = view.id_block.data() + CHECKSUM_DIGITS;
    const auto all = [id](std::uint8_t byte) {
        return std::all_of(id, id + CHECKSUM_DIGITS, [byte](std::uint8_t c) { return c == byte; });
    };
    return all(' ') || all(0);
}

std::vector<std::string> checksum_digit_notes(const ImageView &view) {
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < CHECKSUM_DIGITS; ++i) {
        const std::uint8_t c = view.id_block[i];
        if (std::isxdigit(c) != 0)
            continue;
        // By this rule 'g' becomes 'G', 0x47, and 71 - 55 gives 16; ':' gives 58 - 48 = 10.
        notes.push_back("checksum digit " + std::to_string(i + 1) + " \"" + printable(&c, 1) +
                        "\" is no hexadecimal digit: the utility upper-cases it and counts it " +
                        "from '0' below 0x40, from 'A' - 10 above, modulo 256, which gives " +
                        std::to_string(digit_value(c)));
    }
    return notes;
}

} // namespace cdrwfw
