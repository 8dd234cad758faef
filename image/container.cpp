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

// Takes the first marker block of each 40960-byte chunk, in file order, until
// seven are found or the file ends.
void FindEntryPoint() {
    for (uint32_t &address : data_address)
        address = 0;
    uint32_t location = 0;
    uint32_t totalbytesread = 0;
    unsigned total_bank_no = 0;
    uint8_t Header[MARKER_BLOCK_SIZE];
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
        for (uint32_t i = 0; i <= LAST_MARKER_START; ++i) {
            const uint8_t *ch = receive_mem + i;
            if (*ch != static_cast<uint8_t>(ZOV_MARKER_TEXT[0]))
                continue;
            const uint32_t room = CHUNK_SIZE - i;
            strncpy(reinterpret_cast<char *>(Header), reinterpret_cast<const char *>(ch),
                    room < MARKER_BLOCK_SIZE ? room : MARKER_BLOCK_SIZE);
            if (strcmp(reinterpret_cast<const char *>(Header), ZOV_MARKER_TEXT) != 0)
                continue;
            if (total_bank_no == 0)
                AGID_ptr = location + i - ID_BLOCK_SIZE;
            data_address[total_bank_no] = location + i + MARKER_BLOCK_SIZE;
            total_bank_no += 1;
            break;
        }
        location += CHUNK_SIZE;
        totalbytesread += CHUNK_SIZE;
    } while (totalbytesread < filesize && total_bank_no < BANKS);
}

uint16_t cal_checksum(const uint8_t *mem, uint16_t totalsize, uint16_t checksum) {
    for (uint16_t size = 0; size < totalsize; ++size)
        checksum = static_cast<uint16_t>(checksum + mem[size]);
    return checksum;
}

} // namespace cdrw
