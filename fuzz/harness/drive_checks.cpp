/*
 * Compares what the host sends to the drive with the facts known of the image, and reports a
 * mismatch through broken_promise under the promise's number. Bank numbers are first mapped to a
 * position in the flash, which the readability and byte checks share. A fact the image lacks, such
 * as its content or checksum, turns off the comparisons that need it. Flash commits are tallied
 * instead of reported.
 */
#include "fuzz/harness/drive_checks.h"

#include "emupc/hw.h"

#include <algorithm>

namespace fuzz {

using emupc::kBankBytes;
using emupc::kFullBanks;
using emupc::kLastBankBytes;
using emupc::kLastBankNumber;

namespace {

// Where a bank lies in the flash, counted in whole banks: the last one
// behind the six full ones.
unsigned flash_part(uint8_t bank) {
    // With six full banks, 0xFF becomes 6 and bank 3 stays 3; a number like 9 passes through, so
    // callers must test the result against kFullBanks.
    return bank == kLastBankNumber ? kFullBanks : bank;
}

} // namespace

bool is_upgrade(const emupc::Packet &packet, const emupc::CdrwIdentity &identity) {
    // The opcode alone does not make an upgrade command: the drive's signature must also follow
    // from packet byte 2.
    return packet[0] == emupc::kOpModeSelect10 &&
           std::equal(identity.signature.begin(), identity.signature.end(), packet.begin() + 2);
}

void check_blocks_per_command(uint64_t blocks) {
    if (blocks > kMaxBlocksPerCommand)
        broken_promise(2, "the host took more than " + std::to_string(kMaxBlocksPerCommand) +
                              " blocks in one data phase");
}

void check_last_bank(const DriveLinks &links, const emupc::Packet &packet) {
    if (bank_of(packet) != kLastBankNumber)
        return;
    ++links.upgrades.last_bank_packets;
    const ImageFacts &image = links.image;
    const uint16_t checksum = running_checksum(packet);
    if (image.last_bank_forbidden)
        broken_promise(4, "bank 0xFF sent although the image could not be read whole");
    // This holds the image against its own expected sum; the next test holds the sum carried in
    // the packet against it.
    if (image.expected && image.image_sum && *image.expected != *image.image_sum)
        broken_promise(4, "bank 0xFF sent for an image whose checksum " +
                              std::to_string(*image.image_sum) + " is not the expected " +
                              std::to_string(*image.expected));
    if (image.expected && checksum != *image.expected)
        broken_promise(4, "bank 0xFF sent with the running checksum " + std::to_string(checksum) +
                              ", expected " + std::to_string(*image.expected));
}

void check_banks_sum(const ImageFacts &image, uint16_t checksum) {
    if (image.image_sum && checksum != *image.image_sum)
        broken_promise(4, "the banks sent sum to " + std::to_string(checksum) + ", the image to " +
                              std::to_string(*image.image_sum));
}

void check_bank_readable(uint8_t bank, const ImageFacts &image) {
    const unsigned part = flash_part(bank);
    // Readable banks count from the front: with readable_banks at 3, parts 0 to 2 pass and part 3
    // is reported.
    if (part <= kFullBanks && part >= image.readable_banks)
        broken_promise(8, "bank " + std::to_string(bank) + " sent although reading it failed");
}

void check_bank_bytes(uint8_t bank, const std::vector<uint8_t> &received, uint64_t taken,
                      const ImageFacts &image) {
    const unsigned part = flash_part(bank);
    if (part > kFullBanks)
        return; // no bank has that number: the drive refuses it
    check_bank_readable(bank, image);
    if (!image.content)
        return;
    const size_t counted = part == kFullBanks ? kLastBankBytes : kBankBytes;
    const uint8_t *want = image.content->data() + size_t{part} * kBankBytes;
    // Bytes the drive has not taken are left out, as is anything past the bank's counted length.
    const size_t compared = static_cast<size_t>(std::min<uint64_t>(taken, counted));
    const size_t at = first_difference(received.data(), want, compared);
    if (at == compared)
        return;
    // A match one bank back in the image suggests the previous bank's data was sent again; part 0
    // has no bank before it to look at.
    const bool earlier = part > 0 && received[at] == want[at - kBankBytes];
    broken_promise(8, "byte " + std::to_string(at) + " of bank " + std::to_string(bank) + " is " +
                          std::to_string(received[at]) + ", the image's is " +
                          std::to_string(want[at]) +
                          (earlier ? " (the earlier bank's byte there)" : ""));
}

std::string flash_difference(const std::vector<uint8_t> &flash, const ImageFacts &image) {
    if (!image.content)
        return "";
    const std::vector<uint8_t> &content = *image.content;
    // Only the length both share is compared.
    const size_t count = std::min(flash.size(), content.size());
    const size_t at = first_difference(flash.data(), content.data(), count);
    if (at == count)
        return "";
    return "flash byte " + std::to_string(at) + " is " + std::to_string(flash[at]) +
           ", the image's is " + std::to_string(content[at]);
}

void record_commit(UpgradeLog &upgrades, const std::string &wrong) {
    if (wrong.empty())
        ++upgrades.flash_commits;
    else if (upgrades.wrong_commits++ == 0)
        upgrades.first_wrong = wrong;
}

} // namespace fuzz
