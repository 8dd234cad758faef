// What an SG_IO header and its sense data say: the status words and the
// sense layouts, read by the transport and written by the dry run's copy of
// a drive.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <optional>

namespace sg {

// SG_IO's status words.
constexpr uint8_t STATUS_MASK = 0x7E;         // the SAM status without reserved bits
constexpr uint8_t SAM_CHECK_CONDITION = 0x02; // sense data describes the failure
constexpr uint16_t HOST_TIME_OUT = 0x03;      // DID_TIME_OUT
constexpr uint16_t DRIVER_BYTE_MASK = 0x0F;   // the driver byte without suggestions
constexpr uint16_t DRIVER_TIME_OUT = 0x06;    // DRIVER_TIMEOUT
constexpr uint16_t DRIVER_SENSE = 0x08;       // sense data was written

// Sense data formats: fixed (key in byte 2, ASC/ASCQ in 12/13) and
// descriptor (key, ASC, ASCQ in bytes 1 to 3).
constexpr uint8_t SENSE_RESPONSE_MASK = 0x7F;
constexpr uint8_t SENSE_FIXED_CURRENT = 0x70;
constexpr uint8_t SENSE_FIXED_DEFERRED = 0x71;
constexpr uint8_t SENSE_DESCRIPTOR_CURRENT = 0x72;
constexpr uint8_t SENSE_DESCRIPTOR_DEFERRED = 0x73;
constexpr uint8_t SENSE_KEY_MASK = 0x0F;
constexpr int SENSE_FIXED_KEY = 2;
constexpr int SENSE_FIXED_ADDITIONAL_LENGTH = 7;
constexpr int SENSE_FIXED_ASC = 12;
constexpr int SENSE_FIXED_ASCQ = 13;
constexpr int SENSE_FIXED_LENGTH = 18;

struct Sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
};

// The sense of either format; none for data that is neither.
std::optional<Sense> sense_of(const unsigned char *sense, int length);

// The bytes a data-in command delivered. INQUIRY states its own length;
// elsewhere the residual count is all there is.
uint32_t bytes_received(const sg_io_hdr_t &header);

} // namespace sg
