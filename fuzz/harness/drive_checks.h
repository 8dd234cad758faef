// The checks a watched drive makes of what the host sends it, one set for
// the hostile and the planned drive: the blocks of one command (promise 2),
// bank 0xFF and the sum of the banks (4), each bank's bytes (8), and the
// flash of each programming the host is told of (4 to 6). See promises.h.
#pragma once

#include "emupc/config.h"
#include "emupc/scsi_cdrw.h"
#include "fuzz/harness/promises.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// A MODE SELECT (10) with the upgrade signature of `identity`: a bank.
bool is_upgrade(const emupc::Packet &packet, const emupc::CdrwIdentity &identity);
// The bank an upgrade packet carries, and the running checksum it claims.
inline uint8_t bank_of(const emupc::Packet &packet) {
    return packet[6];
}
inline uint16_t running_checksum(const emupc::Packet &packet) {
    return static_cast<uint16_t>(packet[9] << 8 | packet[10]);
}

// Promise 2: the host has taken `blocks` data blocks in the running command.
void check_blocks_per_command(uint64_t blocks);

// Promise 4, as an upgrade packet arrives: bank 0xFF is counted, and goes
// only for an image that may go, with the expected running checksum.
void check_last_bank(const DriveLinks &links, const emupc::Packet &packet);
// Promise 4, as bank 0xFF ends with every bank whole: the banks summed to
// what its packet claims, which must be the sum of the image.
void check_banks_sum(const ImageFacts &image, uint16_t checksum);

// Promise 8: no bank goes whose read failed.
void check_bank_readable(uint8_t bank, const ImageFacts &image);
// Promise 8, as a bank's data phase ends: it was readable, and the `taken`
// bytes of `received` are the image's for that bank.
void check_bank_bytes(uint8_t bank, const std::vector<uint8_t> &received, uint64_t taken,
                      const ImageFacts &image);

// Why a flash is not exactly the image; empty when it is, or when the
// image's content is not known.
std::string flash_difference(const std::vector<uint8_t> &flash, const ImageFacts &image);
// A programming the host has been told of, with the image (`wrong` empty)
// or not (promises 4 to 6 count them).
void record_commit(UpgradeLog &upgrades, const std::string &wrong);

} // namespace fuzz
