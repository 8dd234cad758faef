// The drive table, and the entry one INQUIRY makes in it: the same for the
// drives found on the IDE ports and for those a pass-through back end finds.
#include "../atapi/catalogue.h"
#include "discovery.h"

namespace cdrw {

using namespace platform;

Drives found_drive[4];

// INQUIRY data offsets of the fields the drive table keeps.
constexpr int INQUIRY_VENDOR = 8; // vendor and product, 24 bytes
constexpr int INQUIRY_IDENTITY_SIZE = 24;
constexpr int INQUIRY_REVISION = 32; // revision and what follows
constexpr int INQUIRY_VENDOR_SPECIFIC = 36;

uint8_t inquire_drive(unsigned entry_index, unsigned drive_num) {
    Drives &entry = found_drive[entry_index];
    receive_mem[INQUIRY_VENDOR_SPECIFIC] = ' ';
    entry.firmware_version[4] = ' ';
    if (Dispatch(OP_INQUIRY, 1) != 1)
        return 0;

    entry.drive_num = static_cast<uint8_t>(drive_num);
    // At most 6 bytes: the INQUIRY asks for 38.
    const uint32_t revision_bytes =
        byte_count_save > INQUIRY_REVISION ? byte_count_save - INQUIRY_REVISION : 0;
    strncpy(reinterpret_cast<char *>(entry.firmware_version),
            reinterpret_cast<const char *>(receive_mem + INQUIRY_REVISION), revision_bytes);
    strncpy(reinterpret_cast<char *>(entry.model_name),
            reinterpret_cast<const char *>(receive_mem + INQUIRY_VENDOR), INQUIRY_IDENTITY_SIZE);
    return 1;
}

} // namespace cdrw
