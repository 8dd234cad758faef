// What a hostile drive is before it answers anything, drawn from the fuzz
// input when the run is laid out: its INQUIRY identity and its manner, the
// ways it does what the standard leaves to a drive.
#pragma once

#include "emupc/config.h"
#include "emupc/hw.h"
#include "fuzz/harness/script.h"

#include <cstdint>

namespace fuzz {

// What the drive shows in its INQUIRY data, and its upgrade signature.
using DriveIdentity = emupc::CdrwIdentity;

// Draws an identity from the script: the normal one, or one with changed
// fields, lengths or bytes.
DriveIdentity draw_identity(Script &script);

// How a drive does what the standard leaves to it. All but the short take
// are legal: a sound run must succeed with them (promise 7).
struct DriveManner {
    uint8_t busy_status = emupc::kStatusBsy; // what Status reads while BSY is set
    uint8_t features_at_start = 0;           // at power-on and after DEVICE RESET
    bool error_features_shared = false;      // Error and Features one register
    bool fast = false; // answers within a microsecond: its request waits in IRR
    // Takes at most this many bytes of a parameter list, then completes
    // without error, whatever it took: a drive that must fail the download.
    uint32_t data_out_take = 0; // 0: the whole list
};

DriveManner draw_manner(Script &script);

} // namespace fuzz
