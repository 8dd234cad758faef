// A packet command answered by the emulated CD-RW's command layer as a
// system's SCSI pass-through in front of the drive would: the data-in
// block copied and padded, the data-out block handed over, the flash
// programmed once the drive's busy time is over. For the fake kernel, the
// fake Windows and the Wine shim.
#pragma once

#include "emupc/scsi_cdrw.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace support {

enum class Flow { none, in, out };

struct DriveReply {
    bool check = false; // CHECK CONDITION with the sense below
    uint8_t key = 0;
    uint8_t asc = 0;
};

DriveReply answer_packet(emupc::ScsiCdrw &drive, const uint8_t *cdb, size_t cdb_length, Flow flow,
                         uint8_t *data, uint32_t length);

constexpr size_t FIXED_SENSE_LENGTH = 18;
// The fixed-format sense of a refusal.
std::array<uint8_t, FIXED_SENSE_LENGTH> fixed_sense(uint8_t key, uint8_t asc);

} // namespace support
