#include "layout_rules.h"

#include "image_builder.h"

#include <algorithm>
#include <cctype>

namespace cdrwfw {

namespace {

std::size_t chunk_of(std::size_t offset) {
    return offset / CHUNK_SIZE;
}

// Where the expected image stands in the file, identified by its content
// from the identification block to the last bank.
std::optional<std::size_t> locate_image(const Bytes &file, const std::vector<std::size_t> &matches,
                                        const ExpectedImage &expected) {
    const Bytes body = image_body(expected.payload, expected.identification);
    for (const std::size_t match : matches) {
        if (match < ID_BLOCK_SIZE || file.size() - (match - ID_BLOCK_SIZE) < body.size())
            continue;
        if (std::equal(body.begin(), body.end(),
                       file.begin() + static_cast<long>(match - ID_BLOCK_SIZE)))
            return match;
    }
    return std::nullopt;
}

// From the first marker block to the end of the seventh bank, which the
// marker constant follows, after the padding of its own alignment (the host
// compilers align a 19-byte array to 16 or 32 bytes).
constexpr std::size_t FIRST_MARKER_TO_IMAGE_END =
    (BANKS - 1) * MARKER_SPACING + MARKER_BLOCK_SIZE + LAST_BANK_SIZE;
constexpr std::size_t CONSTANT_PADDING_LIMIT = 64;

// The image's marker blocks in a file of unknown content, where the build
// placed them: seven 40990 bytes apart, the marker constant behind the
// seventh bank. Of the matches that may be that constant, the one with the
// most of its seven blocks found by the bank search's own test (the marker
// text and a zero byte; the other 11 bytes of a block are not examined), the
// least padding first, so that a broken block still has its place. A file
// without such a constant: the first seven matches that stand 40990 bytes
// apart, or else the first seven.
std::vector<std::size_t> image_markers(const std::vector<std::size_t> &matches) {
    const auto is_match = [&matches](std::size_t offset) {
        return std::binary_search(matches.begin(), matches.end(), offset);
    };
    std::optional<std::size_t> placed;
    int placed_found = 0;
    for (const std::size_t constant : matches) {
        for (std::size_t padding = 0; padding < CONSTANT_PADDING_LIMIT; ++padding) {
            if (constant < FIRST_MARKER_TO_IMAGE_END + padding)
                break;
            const std::size_t first = constant - FIRST_MARKER_TO_IMAGE_END - padding;
            int found = 0;
            for (int bank = 0; bank < BANKS; ++bank)
                found += is_match(first + static_cast<std::size_t>(bank) * MARKER_SPACING) ? 1 : 0;
            if (found > placed_found) {
                placed = first;
                placed_found = found;
            }
        }
    }
    if (placed) {
        std::vector<std::size_t> grid;
        for (int bank = 0; bank < BANKS; ++bank)
            grid.push_back(*placed + static_cast<std::size_t>(bank) * MARKER_SPACING);
        return grid;
    }
    for (const std::size_t first : matches) {
        std::vector<std::size_t> run;
        for (int bank = 0; bank < BANKS && is_match(first + bank * MARKER_SPACING); ++bank)
            run.push_back(first + static_cast<std::size_t>(bank) * MARKER_SPACING);
        if (run.size() == BANKS)
            return run;
    }
    return std::vector<std::size_t>(
        matches.begin(),
        matches.begin() + static_cast<long>(std::min<std::size_t>(matches.size(), BANKS)));
}

bool is_hex_digit(std::uint8_t byte) {
    return std::isxdigit(byte) != 0;
}

void check_identification(const Bytes &file, std::size_t first_marker, bool known,
                          std::vector<Violation> &violations) {
    if (first_marker < ID_BLOCK_SIZE) {
        violations.push_back({1, "rule 1 broken: the first marker block at " +
                                     hex_offset(first_marker) +
                                     " leaves no room for the 9-byte identification block ahead"});
        return;
    }
    if (known)
        return; // located together with its identification block
    const std::uint8_t *block = file.data() + first_marker - ID_BLOCK_SIZE;
    if (!std::all_of(block, block + CHECKSUM_DIGITS, is_hex_digit))
        violations.push_back({1, "rule 1 broken: the 9 bytes ahead of the first marker block at " +
                                     hex_offset(first_marker) + " (\"" +
                                     printable(block, ID_BLOCK_SIZE) +
                                     "\") do not begin with four hexadecimal digits"});
}

} // namespace

Layout check_layout(const Bytes &file, const std::optional<ExpectedImage> &expected) {
    Layout layout;
    const std::vector<std::size_t> matches = marker_matches(file);
    if (expected) {
        const auto first = locate_image(file, matches, *expected);
        if (!first) {
            layout.violations.push_back({0, "the image (identification \"" +
                                                expected->identification + "\", checksum " +
                                                checksum_digits(byte_sum(expected->payload)) +
                                                ") does not stand in the file as one piece"});
            return layout;
        }
        for (int bank = 0; bank < BANKS; ++bank)
            layout.markers.push_back(*first + static_cast<std::size_t>(bank) * MARKER_SPACING);
    } else {
        layout.markers = image_markers(matches);
        if (layout.markers.size() < BANKS)
            layout.violations.push_back({0, "only " + std::to_string(layout.markers.size()) +
                                                " of the seven marker blocks are in the file"});
        for (std::size_t bank = 0; bank < layout.markers.size(); ++bank)
            if (!std::binary_search(matches.begin(), matches.end(), layout.markers[bank]))
                layout.violations.push_back(
                    {0, "the marker block of bank " + std::to_string(bank) + " at " +
                            hex_offset(layout.markers[bank]) +
                            " is broken: the marker text and a zero byte do not stand there"});
    }
    if (layout.markers.empty())
        return layout;

    check_identification(file, layout.markers.front(), expected.has_value(), layout.violations);

    for (std::size_t k = 1; k < layout.markers.size(); ++k)
        if (chunk_of(layout.markers[k]) == chunk_of(layout.markers[k - 1]))
            layout.violations.push_back(
                {2, "rule 2 broken: the marker blocks at " + hex_offset(layout.markers[k - 1]) +
                        " and " + hex_offset(layout.markers[k]) + " both begin in chunk " +
                        std::to_string(chunk_of(layout.markers[k]))});

    for (const std::size_t marker : layout.markers)
        if (marker % CHUNK_SIZE > LAST_MARKER_START)
            layout.violations.push_back(
                {3, "rule 3 broken: the first 19 bytes of the marker block at " +
                        hex_offset(marker) + " cross from chunk " +
                        std::to_string(chunk_of(marker)) + " into the next one"});

    for (const std::size_t match : matches) {
        if (match >= layout.markers.back())
            break;
        if (std::find(layout.markers.begin(), layout.markers.end(), match) == layout.markers.end())
            layout.violations.push_back(
                {4, "rule 4 broken: the marker text and a zero byte also stand at " +
                        hex_offset(match) + ", ahead of the seventh marker block"});
    }
    return layout;
}

} // namespace cdrwfw
