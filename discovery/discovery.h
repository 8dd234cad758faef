// The table of the drives discovery found, whichever link searched for
// them (find_drives, declared with the link in atapi/link.h), and the INQUIRY
// that fills one entry.
#pragma once

#include "../platform/platform.h"

namespace cdrw {

struct Drives {
    uint8_t drive_num;            // position, index into search_var
    uint8_t model_name[30];       // INQUIRY vendor and product identification
    uint8_t firmware_version[12]; // INQUIRY product revision and what follows
};

extern Drives found_drive[4];

// Sends an INQUIRY to the current drive and, when it completes, fills entry
// `entry_index` of found_drive for the drive at `drive_num`. 1 when filled.
uint8_t inquire_drive(unsigned entry_index, unsigned drive_num);

} // namespace cdrw
