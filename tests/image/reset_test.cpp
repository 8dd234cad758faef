// The fixtures' reset of the logic's globals gives back the start bytes of
// an initialised table, of zeroed data and of the volatile interrupt flags.
#include "atapi/upgrade_signature.h"
#include "control/startup.h"
#include "ide/irq.h"
#include "image/transfer.h"
#include "tests/support/logic_reset.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(LogicReset, GivesEveryKindOfGlobalItsStartBytesBack) {
    std::memset(cdrw::UPGRADE_PAGE, 0x77, sizeof cdrw::UPGRADE_PAGE);
    std::memset(cdrw::receive_mem, 0x77, sizeof cdrw::receive_mem);
    cdrw::samefile = 1;
    cdrw::rfd = 9;
    cdrw::cdrom_int_flag = 1;

    cdrwtest::reset_logic_globals();

    const uint8_t page[12] = {0x55,
                              0x00,
                              cdrw::UPGRADE_SIGNATURE[0],
                              cdrw::UPGRADE_SIGNATURE[1],
                              cdrw::UPGRADE_SIGNATURE[2],
                              cdrw::UPGRADE_SIGNATURE[3],
                              0,
                              0,
                              0,
                              0,
                              0,
                              0};
    EXPECT_EQ(std::memcmp(cdrw::UPGRADE_PAGE, page, sizeof page), 0);
    for (uint8_t byte : cdrw::receive_mem)
        ASSERT_EQ(byte, 0);
    EXPECT_EQ(cdrw::samefile, 0);
    EXPECT_EQ(cdrw::rfd, 0);
    EXPECT_EQ(cdrw::cdrom_int_flag, 0);
}

} // namespace
