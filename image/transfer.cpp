// One firmware bank sent to the drive as the vendor MODE SELECT (10), with
// the bank number and the running checksum in the packet.
#include "transfer.h"

#include "../atapi/catalogue.h"
#include "../atapi/link.h"
#include "../atapi/upgrade_signature.h"
#include "container.h"

namespace cdrw {

// clang-format off
uint8_t UPGRADE_PAGE[12] = {
    0x55, 0x00,                                 // MODE SELECT (10)
    UPGRADE_SIGNATURE[0], UPGRADE_SIGNATURE[1], // vendor upgrade signature
    UPGRADE_SIGNATURE[2], UPGRADE_SIGNATURE[3],
    0x00,                                       // bank number
    0x00, 0x00,                                 // parameter list length
    0x00, 0x00,                                 // running checksum
    0x00,
};
// clang-format on

uint8_t transfer_firmware(uint8_t bank_no, uint16_t checksum) {
    UPGRADE_PAGE[PAGE_BANK] = bank_no;
    UPGRADE_PAGE[PAGE_LENGTH_MSB] = static_cast<uint8_t>(BANK_SIZE >> 8);
    UPGRADE_PAGE[PAGE_LENGTH_LSB] = static_cast<uint8_t>(BANK_SIZE);
    UPGRADE_PAGE[PAGE_CHECKSUM_MSB] = static_cast<uint8_t>(checksum >> 8);
    UPGRADE_PAGE[PAGE_CHECKSUM_LSB] = static_cast<uint8_t>(checksum);
    for (int i = 0; i < PACKET_SIZE; ++i)
        com[i] = UPGRADE_PAGE[i];
    cur_io_type = IO_DATA_OUT;
    byte_count_save = BANK_SIZE;
    // A refusal reason must be about this transfer, not an earlier command.
    errorcode = 0;
    return send_atapi_cmd() == 1 ? 1 : 0;
}

bool is_bank_packet(const uint8_t *packet) {
    if (packet[0] != OP_MODE_SELECT_10)
        return false;
    for (unsigned i = 0; i < sizeof UPGRADE_SIGNATURE; ++i)
        if (packet[PAGE_SIGNATURE + i] != UPGRADE_SIGNATURE[i])
            return false;
    return true;
}

bool is_last_bank_packet(const uint8_t *packet) {
    return is_bank_packet(packet) && packet[PAGE_BANK] == LAST_BANK_NUMBER;
}

} // namespace cdrw
