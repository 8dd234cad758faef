// Which packets are the upgrade MODE SELECT, and which carries the last bank:
// the Linux program gives that one the long time-out.
#include "atapi/upgrade_signature.h"
#include "image/upgrade_page.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct PacketCase {
    const char *name;
    int changed_byte; // -1: the bank packet as the utility sends it
    uint8_t value;
    uint8_t bank;
    bool bank_packet;
    bool last_bank;
};

TEST(UpgradePage, KnowsABankAndTheLastBankByOpcodeSignatureAndNumber) {
    const PacketCase cases[] = {
        {"a middle bank", -1, 0, 0x03, true, false},
        {"the last bank", -1, 0, cdrw::LAST_BANK_NUMBER, true, true},
        {"another opcode", 0, 0x15, cdrw::LAST_BANK_NUMBER, false, false},
        {"the first signature byte off", cdrw::PAGE_SIGNATURE, 0x00, cdrw::LAST_BANK_NUMBER, false,
         false},
        {"the last signature byte off", cdrw::PAGE_SIGNATURE + 3, 0x00, cdrw::LAST_BANK_NUMBER,
         false, false},
    };
    for (const PacketCase &c : cases) {
        uint8_t packet[12] = {0x55, 0x00};
        std::memcpy(packet + cdrw::PAGE_SIGNATURE, cdrw::UPGRADE_SIGNATURE,
                    sizeof cdrw::UPGRADE_SIGNATURE);
        packet[cdrw::PAGE_BANK] = c.bank;
        if (c.changed_byte >= 0)
            packet[c.changed_byte] = c.value;
        EXPECT_EQ(cdrw::is_bank_packet(packet), c.bank_packet) << c.name;
        EXPECT_EQ(cdrw::is_last_bank_packet(packet), c.last_bank) << c.name;
    }
}

} // namespace
