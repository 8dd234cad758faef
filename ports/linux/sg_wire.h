// What an SG_IO header says: the kernel's status words beside the SCSI
// status and sense, read by the carrier.
#pragma once

#include "ports/passthrough/scsi.h"

#include <scsi/sg.h>

#include <cstdint>

namespace sg {

using passthrough::SAM_CHECK_CONDITION;
using passthrough::STATUS_MASK;

// SG_IO's status words.
constexpr uint16_t HOST_TIME_OUT = 0x03;    // DID_TIME_OUT
constexpr uint16_t DRIVER_BYTE_MASK = 0x0F; // the driver byte without suggestions
constexpr uint16_t DRIVER_TIME_OUT = 0x06;  // DRIVER_TIMEOUT
constexpr uint16_t DRIVER_SENSE = 0x08;     // sense data was written

// The data bytes the kernel moved, from its residual count.
uint32_t bytes_moved(const sg_io_hdr_t &header);

} // namespace sg
