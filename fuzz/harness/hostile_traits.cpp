#include "fuzz/harness/hostile_traits.h"

namespace fuzz {

using emupc::kBankBytes;

namespace {

// Byte `at` of the 24 bytes of vendor and product identification.
char &identification(DriveIdentity &id, size_t at) {
    return at < id.vendor.size() ? id.vendor[at] : id.product[at - id.vendor.size()];
}

} // namespace

DriveIdentity draw_identity(Script &script) {
    DriveIdentity id;
    const size_t identification_bytes = id.vendor.size() + id.product.size();
    switch (script.choice(6)) {
    case 1: { // another drive: one byte of vendor or product changed, the new byte first
        const char changed = static_cast<char>(script.byte());
        identification(id, script.byte() % identification_bytes) = changed;
        break;
    }
    case 2:
        for (char &c : id.revision)
            c = static_cast<char>(script.byte());
        break;
    case 3:
        id.inquiry_length = script.byte();
        break;
    case 4:
        id.byte36 = script.byte();
        id.byte37 = script.byte();
        id.inquiry_length = 38;
        break;
    case 5: // a zero byte in the identification
        identification(id, script.byte() % identification_bytes) = '\0';
        break;
    default:
        break;
    }
    return id;
}

DriveManner draw_manner(Script &script) {
    DriveManner manner;
    switch (script.variant(6)) {
    case 1: { // BSY with other bits that mean nothing then
        const uint8_t seen[] = {0x88, 0xD8, 0x89, 0xFF};
        manner.busy_status = seen[script.byte() % 4];
        break;
    }
    case 2: // DMA or overlap asked for by what a BIOS or driver left
        manner.features_at_start = script.byte();
        break;
    case 3: // as an emulator seen elsewhere: DEVICE RESET leaves Features 0x01
        manner.error_features_shared = true;
        break;
    case 4:
        manner.fast = true;
        break;
    case 5:
        manner.busy_status = 0xD8;
        manner.features_at_start = 0x03;
        manner.error_features_shared = true;
        manner.fast = true;
        break;
    default:
        break;
    }
    if (script.choice(2) == 1)
        manner.data_out_take = 1 + script.word() % kBankBytes;
    return manner;
}

} // namespace fuzz
