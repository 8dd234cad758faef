// What a SCSI drive's answer says, whichever system carried it: the status
// byte, the sense data of either layout, the data an INQUIRY delivered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace passthrough {

constexpr uint8_t STATUS_MASK = 0x7E;         // the SAM status without reserved bits
constexpr uint8_t SAM_CHECK_CONDITION = 0x02; // sense data describes the failure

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
std::optional<Sense> sense_of(const uint8_t *sense, int length);

// INQUIRY's text fields: vendor, product and revision, each up to the next.
constexpr uint32_t INQUIRY_VENDOR = 8;
constexpr uint32_t INQUIRY_PRODUCT = 16;
constexpr uint32_t INQUIRY_REVISION = 32;
constexpr uint32_t INQUIRY_FIELDS_END = 36;

// "vendor V, product P, revision R" of `length` bytes of INQUIRY data,
// printable ASCII ('?' for any other byte), trailing blanks cut; empty when
// the data is too short to hold them.
std::string inquiry_identity(const uint8_t *data, uint32_t length);

// The bytes a data-in command of `packet` delivered into `data` (`length`
// asked for, `moved` by the system's count). INQUIRY states its own length;
// elsewhere the system's count is all there is.
uint32_t bytes_delivered(const uint8_t *packet, const uint8_t *data, uint32_t length,
                         uint32_t moved);

} // namespace passthrough
