#include "fuzz/harness/image_oracle.h"

#include "fuzz/harness/run.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

namespace {
constexpr uint32_t kChunk = 40960;
constexpr size_t kImageBytes = 262144;
constexpr uint32_t kLastStart = kChunk - 19; // marker text and its zero still fit
const char kMarker[] = "ZOV CD-ROM UPGRADE";
} // namespace

OracleResult predict_download(MemFileSystem files, const std::string &path, bool own_executable,
                              std::vector<uint8_t> buffer) {
    OracleResult out;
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
                if (std::memcmp(buffer.data() + i, kMarker, sizeof kMarker) != 0)
                    continue;
                if (found == 0)
                    out.agid_ptr = location + i - 9;
                out.data_address[found++] = location + i + 30;
                break;
            }
            location += kChunk;
        } while (location < filesize && found < 7);
    }
    files.lseek(fd, static_cast<int32_t>(out.agid_ptr));
    files.read(fd, out.checksum_digits.data(), 4);
    files.read(fd, out.identification.data(), 5);
    out.facts.expected = decode_checksum(out.checksum_digits.data());

    // One download, as the bank loop reads it; a short bank is zero-filled.
    files.lseek(fd, 0);
    uint32_t remain = filesize;
    uint16_t sum = 0;
    auto content = std::make_shared<std::vector<uint8_t>>(kImageBytes, 0);
    out.facts.content = content;
    for (unsigned part = 0; part < 7; ++part) {
        out.facts.readable_banks = part;
        const uint32_t transfer = part == 6 ? 16384 : kChunk;
        uint32_t size = transfer;
        if (remain < size)
            size = remain;
        if (own_executable && files.lseek(fd, static_cast<int32_t>(out.data_address[part])) < 0) {
            out.facts.last_bank_forbidden = true;
            return out;
        }
        if (size != 0 && files.read(fd, buffer.data(), size) != static_cast<int32_t>(size)) {
            out.facts.last_bank_forbidden = true;
            return out;
        }
        std::copy_n(buffer.begin(), size, content->begin() + part * size_t{kChunk});
        sum = static_cast<uint16_t>(sum + byte_sum(buffer.data(), size));
        remain = remain > transfer ? remain - transfer : 0;
    }
    out.facts.readable_banks = 7;
    out.facts.image_sum = sum;
    return out;
}

} // namespace fuzz
