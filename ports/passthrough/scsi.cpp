// The sense layouts and INQUIRY's stated length, read the same way for every
// carrier and for the dry run's copy of a drive.
#include "ports/passthrough/scsi.h"

#include "atapi/catalogue.h"

namespace passthrough {

namespace {
// INQUIRY's additional length: the data's length is byte 4 plus the five
// bytes before it.
constexpr int INQUIRY_ADDITIONAL_LENGTH = 4;
constexpr uint32_t INQUIRY_HEADER = 5;
} // namespace

std::optional<Sense> sense_of(const uint8_t *sense, int length) {
    const uint8_t response = length > 0 ? sense[0] & SENSE_RESPONSE_MASK : 0;
    Sense fields;
    if ((response == SENSE_FIXED_CURRENT || response == SENSE_FIXED_DEFERRED) &&
        length > SENSE_FIXED_KEY) {
        fields.key = sense[SENSE_FIXED_KEY] & SENSE_KEY_MASK;
        fields.asc = length > SENSE_FIXED_ASC ? sense[SENSE_FIXED_ASC] : 0;
        fields.ascq = length > SENSE_FIXED_ASCQ ? sense[SENSE_FIXED_ASCQ] : 0;
        return fields;
    }
    if ((response == SENSE_DESCRIPTOR_CURRENT || response == SENSE_DESCRIPTOR_DEFERRED) &&
        length > 3) {
        fields.key = sense[1] & SENSE_KEY_MASK;
        fields.asc = sense[2];
        fields.ascq = sense[3];
        return fields;
    }
    return std::nullopt;
}

namespace {

std::string text_field(const uint8_t *data, uint32_t from, uint32_t to) {
    std::string text;
    for (uint32_t i = from; i < to; ++i)
        text += data[i] >= 0x20 && data[i] <= 0x7E ? static_cast<char>(data[i]) : '?';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

std::string inquiry_identity(const uint8_t *data, uint32_t length) {
    if (length < INQUIRY_FIELDS_END)
        return "";
    return "vendor " + text_field(data, INQUIRY_VENDOR, INQUIRY_PRODUCT) + ", product " +
           text_field(data, INQUIRY_PRODUCT, INQUIRY_REVISION) + ", revision " +
           text_field(data, INQUIRY_REVISION, INQUIRY_FIELDS_END);
}

uint32_t bytes_delivered(const uint8_t *packet, const uint8_t *data, uint32_t length,
                         uint32_t moved) {
    if (packet[0] == cdrw::OP_INQUIRY && length > INQUIRY_ADDITIONAL_LENGTH) {
        const uint32_t stated = data[INQUIRY_ADDITIONAL_LENGTH] + INQUIRY_HEADER;
        return stated < length ? stated : length;
    }
    return moved < length ? moved : length;
}

} // namespace passthrough
