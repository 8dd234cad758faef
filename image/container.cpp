// The bank search over the utility's own executable, and the running
// checksum of the image.
#include "container.h"

#include "../atapi/link.h"
#include "../shared/globals.h"

namespace cdrw {

using namespace platform;

uint32_t data_address[BANKS];
uint32_t AGID_ptr;

// The last position of a chunk at which the marker text and its zero byte
// still fit.
constexpr uint32_t LAST_MARKER_START = CHUNK_SIZE - sizeof ZOV_MARKER_TEXT;

// The mark in the spare bytes of the sample's first marker block, behind the
// marker text's zero byte.
constexpr uint32_t SAMPLE_MARK_SIZE = MARKER_BLOCK_SIZE - sizeof ZOV_MARKER_TEXT;
static const char SAMPLE_MARK[SAMPLE_MARK_SIZE + 1] = "SAMPLE ONLY";

// The position of the first marker block in the chunk in receive_mem, or -1.
static int32_t marker_in_chunk() {
    uint8_t Header[MARKER_BLOCK_SIZE];
    for (uint32_t i = 0; i <= LAST_MARKER_START; ++i) {
        const uint8_t *ch = receive_mem + i;
        if (*ch != static_cast<uint8_t>(ZOV_MARKER_TEXT[0]))
            continue;
        const uint32_t room = CHUNK_SIZE - i;
        strncpy(reinterpret_cast<char *>(Header), reinterpret_cast<const char *>(ch),
                room < MARKER_BLOCK_SIZE ? room : MARKER_BLOCK_SIZE);
        if (strcmp(reinterpret_cast<const char *>(Header), ZOV_MARKER_TEXT) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Takes the first marker block of each 40960-byte chunk, in file order, until
// seven are found or the file ends.
void FindEntryPoint() {
    for (uint32_t &address : data_address)
        address = 0;
    uint32_t location = 0;
    uint32_t totalbytesread = 0;
    unsigned total_bank_no = 0;
    do {
        // A read error is a failure as much as a short file: the buffer
        // would otherwise be searched as the previous read left it.
        if (read(rfd, receive_mem, CHUNK_SIZE) <= 0) {
            printf("Read file error\n");
            // Discovery may have hooked the IDE vectors already.
            link_close();
            close(rfd);
            exit(-1);
        }
        const int32_t found = marker_in_chunk();
        if (found >= 0) {
            const uint32_t i = static_cast<uint32_t>(found);
            if (total_bank_no == 0)
                AGID_ptr = location + i - ID_BLOCK_SIZE;
            data_address[total_bank_no] = location + i + MARKER_BLOCK_SIZE;
            total_bank_no += 1;
        }
        location += CHUNK_SIZE;
        totalbytesread += CHUNK_SIZE;
    } while (totalbytesread < filesize && total_bank_no < BANKS);
}

bool image_is_sample() {
    bool sample = false;
    uint32_t location = 0;
    lseek(rfd, 0, SEEK_FROM_START);
    while (read(rfd, receive_mem, CHUNK_SIZE) > 0) {
        const int32_t found = marker_in_chunk();
        if (found >= 0) {
            // The mark may cross into the next chunk: read it on its own.
            char mark[SAMPLE_MARK_SIZE + 1] = {};
            lseek(rfd,
                  static_cast<int32_t>(location + static_cast<uint32_t>(found) +
                                       sizeof ZOV_MARKER_TEXT),
                  SEEK_FROM_START);
            if (read(rfd, mark, SAMPLE_MARK_SIZE) == static_cast<int32_t>(SAMPLE_MARK_SIZE))
                sample = strcmp(mark, SAMPLE_MARK) == 0;
            break;
        }
        location += CHUNK_SIZE;
    }
    lseek(rfd, 0, SEEK_FROM_START);
    return sample;
}

// Both walk a pointer rather than an index: the sanitizer builds check the
// step of one pointer at half the cost of a base and an index at each byte.
uint16_t cal_checksum(const uint8_t *mem, uint16_t totalsize, uint16_t checksum) {
    for (const uint8_t *end = mem + totalsize; mem != end; ++mem)
        checksum = static_cast<uint16_t>(checksum + *mem);
    return checksum;
}

void pad_bank(uint8_t *mem, uint32_t from, uint32_t to) {
    for (uint8_t *at = mem + from, *end = mem + to; at < end; ++at)
        *at = 0;
}

} // namespace cdrw
