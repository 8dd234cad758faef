/*
 * Replays a download on a private copy of the files and returns what the run should come to. It
 * searches an executable for the bank markers, reads the identification block, then reads, copies
 * and sums each bank. The file copy carries its own handles and counters, and a planned fault
 * names a read or seek by number, so adding, dropping or reordering an operation here would move
 * the fault to another place.
 */
#include "fuzz/harness/image_oracle.h"

#include "image_format.h"

#include <algorithm>

namespace fuzz {

namespace {
constexpr uint32_t kChunk = cdrwfw::CHUNK_SIZE;
constexpr uint32_t kLastStart = cdrwfw::LAST_MARKER_START;
constexpr const char *kMarker = cdrwfw::MARKER_TEXT.data();

// Byte by byte rather than by memcmp, which would hand libFuzzer each of a
// chunk's positions for its table of compared values: feedback from the
// reference, which is no part of what is fuzzed, and half of fuzz_files'
// time.
bool marker_at(const uint8_t *at) {
    for (size_t k = 0; k < cdrwfw::MARKER_MATCH_SIZE; ++k) {
        if (at[k] != static_cast<uint8_t>(kMarker[k]))
            return false;
    }
    return true;
}
} // namespace

OracleResult predict_download(MemFileSystem files, const std::string &path, bool own_executable,
                              std::vector<uint8_t> buffer) {
    OracleResult out;
    // The caller's bytes stay in the buffer until a read overwrites them, and the search scans the
    // whole chunk, even past what a short read delivered.
    buffer.resize(kChunk, 0);
    const int fd = files.open(path.c_str());
    const uint32_t filesize = files.filelength(fd);

    if (own_executable) {
        uint32_t location = 0;
        unsigned found = 0;
        do {
            if (files.read(fd, buffer.data(), kChunk) <= 0) {
                out.search_failed = true;
                out.facts.last_bank_forbidden = true;
                out.facts.readable_banks = 0;
                return out;
            }
            for (uint32_t i = 0; i <= kLastStart; ++i) {
                if (!marker_at(buffer.data() + i))
                    continue;
                // The identification block ends where the first marker begins, so only that marker
                // sets its address. The break after a match leaves at most one bank per chunk.
                if (found == 0)
                    out.agid_ptr = location + i - cdrwfw::ID_BLOCK_SIZE;
                out.data_address[found++] = location + i + cdrwfw::MARKER_BLOCK_SIZE;
                break;
            }
            // Counts a full chunk even after a short read, so addresses follow the chunks asked
            // for, not the bytes delivered.
            location += kChunk;
        } while (location < filesize && found < static_cast<unsigned>(cdrwfw::BANKS));
    }
    files.lseek(fd, static_cast<int32_t>(out.agid_ptr));
    files.read(fd, out.checksum_digits.data(), cdrwfw::CHECKSUM_DIGITS);
    files.read(fd, out.identification.data(), cdrwfw::IDENTIFICATION_SIZE);
    out.facts.expected = cdrwfw::stored_checksum(out.checksum_digits.data());

    // One download, as the bank loop reads it; a short bank is zero-filled.
    files.lseek(fd, 0);
    uint32_t remain = filesize;
    uint16_t sum = 0;
    auto content = std::make_shared<std::vector<uint8_t>>(cdrwfw::IMAGE_SIZE, 0);
    out.facts.content = content;
    for (int part = 0; part < cdrwfw::BANKS; ++part) {
        // Set before the bank is read: a failure at part 3 reports three readable banks, 0 to 2.
        out.facts.readable_banks = static_cast<unsigned>(part);
        const uint32_t transfer = cdrwfw::bank_size(part);
        uint32_t size = transfer;
        if (remain < size)
            size = remain;
        if (own_executable && files.lseek(fd, static_cast<int32_t>(out.data_address[part])) < 0) {
            out.facts.last_bank_forbidden = true;
            return out;
        }
        // An empty bank makes no read, which keeps the read numbering in step. With 100 bytes left
        // and a larger bank, size is 100, and each later bank has size 0 and stays zero in
        // content.
        if (size != 0 && files.read(fd, buffer.data(), size) != static_cast<int32_t>(size)) {
            out.facts.last_bank_forbidden = true;
            return out;
        }
        std::copy_n(buffer.begin(), size, content->begin() + cdrwfw::bank_start(part));
        sum = cdrwfw::byte_sum(buffer.data(), size, sum);
        remain = remain > transfer ? remain - transfer : 0;
    }
    out.facts.readable_banks = cdrwfw::BANKS;
    out.facts.image_sum = sum;
    return out;
}

} // namespace fuzz
