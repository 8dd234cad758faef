// What the utility finds in a file: the bank search over its own executable,
// the identification block and the image as the bank loop reads and sums it.
#pragma once

#include "image_format.h"

#include <optional>

namespace cdrwfw {

struct SearchResult {
    std::array<std::uint32_t, BANKS> data_address{};
    std::uint32_t agid_ptr = 0;
    int banks_found = 0;
    // Where each found marker block begins, as the search took it.
    std::vector<std::uint32_t> markers;
    // A read delivered no byte: the utility ends with "Read file error".
    bool read_error = false;
};

// The bank search, step for step: chunks of 40960 bytes from offset 0, the
// first match of each chunk, positions above 40941 never matching, the
// buffer's tail still holding the previous chunk after a short read, and the
// end after seven marker blocks or the file's length.
SearchResult find_entry_point(const Bytes &file);

enum class Container { executable, firmware_file };

struct ImageView {
    Container container = Container::firmware_file;
    SearchResult search;
    // Offset of the identification block; empty when it would lie ahead of
    // the file's first byte.
    std::optional<std::int64_t> id_offset;
    std::array<std::uint8_t, ID_BLOCK_SIZE> id_block{}; // bytes no read reached stay 0
    std::uint16_t stored = 0;
    std::uint16_t computed = 0;
    // Set when the bank loop would stop with "Read file error".
    std::optional<std::string> read_failure;
    std::size_t image_bytes_in_file = 0; // firmware file: bytes that count as image
};

// A file with a marker match is read as the executable, any other as an
// external firmware file.
ImageView view_image(const Bytes &file);
// The file read as the given container, as the utility reads its own
// executable (no argument) or a file named on its command line.
ImageView view_image_as(const Bytes &file, Container container);

} // namespace cdrwfw
