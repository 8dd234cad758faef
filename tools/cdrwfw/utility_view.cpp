#include "utility_view.h"

#include <algorithm>
#include <cstring>

namespace cdrwfw {

SearchResult find_entry_point(const Bytes &file) {
    SearchResult result;
    // The utility's transfer buffer: a short read leaves its tail as the
    // chunk before left it, and the search looks there too.
    std::array<std::uint8_t, CHUNK_SIZE> buffer{};
    const std::string marker(MARKER_TEXT);
    std::uint64_t location = 0;
    std::uint64_t total_bytes_read = 0;
    do {
        const std::size_t available = location < file.size() ? file.size() - location : 0;
        const std::size_t delivered = std::min(available, CHUNK_SIZE);
        if (delivered == 0) {
            result.read_error = true;
            return result;
        }
        std::copy_n(file.begin() + static_cast<long>(location), delivered, buffer.begin());
        for (std::size_t i = 0; i <= LAST_MARKER_START; ++i) {
            if (buffer[i] != static_cast<std::uint8_t>(marker[0]))
                continue;
            if (std::memcmp(buffer.data() + i, marker.c_str(), MARKER_MATCH_SIZE) != 0)
                continue;
            const auto at = static_cast<std::uint32_t>(location + i);
            if (result.banks_found == 0)
                result.agid_ptr = at - static_cast<std::uint32_t>(ID_BLOCK_SIZE);
            result.data_address[static_cast<std::size_t>(result.banks_found)] =
                at + static_cast<std::uint32_t>(MARKER_BLOCK_SIZE);
            result.markers.push_back(at);
            ++result.banks_found;
            break;
        }
        location += CHUNK_SIZE;
        total_bytes_read += CHUNK_SIZE;
    } while (total_bytes_read < file.size() && result.banks_found < BANKS);
    return result;
}

namespace {

// The identification block as the utility reads it: a seek to the offset,
// then nine bytes; what lies behind the file's end stays zero.
void read_identification(const Bytes &file, ImageView &view) {
    const auto offset = static_cast<std::int64_t>(static_cast<std::int32_t>(view.search.agid_ptr));
    if (offset < 0)
        return; // the seek fails: nothing read is the identification block
    view.id_offset = offset;
    const auto start = static_cast<std::size_t>(offset);
    if (start < file.size())
        std::copy_n(file.begin() + offset, std::min(ID_BLOCK_SIZE, file.size() - start),
                    view.id_block.begin());
}

// The bank loop's reads and running sum. Banks of the executable are read at
// their own offsets; a firmware file is read from its start, one bank after
// the other, its missing bytes counting as zero.
void sum_banks(const Bytes &file, ImageView &view) {
    std::uint64_t remaining = file.size();
    std::uint64_t position = 0;
    std::uint16_t checksum = 0;
    for (int part = 0; part < BANKS; ++part) {
        if (view.container == Container::executable)
            position = view.search.data_address[static_cast<std::size_t>(part)];
        const std::size_t transfer_size = bank_size(part);
        const std::size_t read_size =
            static_cast<std::size_t>(std::min<std::uint64_t>(transfer_size, remaining));
        if (read_size != 0) {
            const std::uint64_t available = position < file.size() ? file.size() - position : 0;
            if (available < read_size) {
                view.read_failure = "bank " + std::to_string(part) + " at " +
                                    hex_offset(static_cast<std::size_t>(position)) + ": " +
                                    std::to_string(available) + " of its " +
                                    std::to_string(read_size) + " bytes lie in the file";
                return;
            }
            checksum = byte_sum(file.data() + position, read_size, checksum);
            position += read_size;
        }
        remaining = remaining > transfer_size ? remaining - transfer_size : 0;
    }
    view.computed = checksum;
}

} // namespace

ImageView view_image(const Bytes &file) {
    return view_image_as(file, marker_matches(file).empty() ? Container::firmware_file
                                                            : Container::executable);
}

ImageView view_image_as(const Bytes &file, Container container) {
    ImageView view;
    if (container == Container::executable) {
        view.container = Container::executable;
        view.search = find_entry_point(file);
        if (view.search.read_error)
            return view;
    } else {
        view.image_bytes_in_file = std::min(file.size(), IMAGE_SIZE);
    }
    read_identification(file, view);
    view.stored = stored_checksum(view.id_block.data());
    sum_banks(file, view);
    return view;
}

} // namespace cdrwfw
