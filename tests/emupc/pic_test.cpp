// The 8259A pair through ports 0x20/0x21 and 0xA0/0xA1, with interrupt
// requests from IDE devices: an ATA disk aborts DEVICE RESET with INTRQ.
#include <gtest/gtest.h>

#include "emulated_host.h"

namespace emupc_test {
namespace {

constexpr uint8_t kReadIrr = 0x0A;
constexpr uint8_t kReadIsr = 0x0B;

uint8_t slave_register(EmulatedHost &host, uint8_t which) {
    host.out(emupc::kPicSlaveCommand, which);
    return host.in(emupc::kPicSlaveCommand);
}

uint8_t master_register(EmulatedHost &host, uint8_t which) {
    host.out(emupc::kPicMasterCommand, which);
    return host.in(emupc::kPicMasterCommand);
}

// A request on each channel: the disks abort DEVICE RESET.
void request(EmulatedHost &host, int position) {
    host.device_reset(position);
    host.pass(5000);
}

TEST(Pic, MasksAsTheBiosLeavesThemOrAsConfigured) {
    EmulatedHost boot("", false);
    EXPECT_EQ(boot.in(emupc::kPicMasterData), 0xB8);
    EXPECT_EQ(boot.in(emupc::kPicSlaveData), 0x8E);
    EmulatedHost configured("pic master_mask=0xFB slave_mask=0x3F", false);
    EXPECT_EQ(configured.in(emupc::kPicMasterData), 0xFB);
    EXPECT_EQ(configured.in(emupc::kPicSlaveData), 0x3F);
}

// IRQ 15 is closed at boot: a request held by its device waits in IRR and
// is delivered as soon as the line opens; one the device withdrew before
// (Status read) is gone, as on the 8259A.
TEST(Pic, MaskedRequestIsDeliveredWhenTheLineOpensWhileItStands) {
    EmulatedHost host("2 disk", false);
    request(host, 2);
    host.pass(1000);
    EXPECT_EQ(host.interrupts(), 0);
    EXPECT_EQ(slave_register(host, kReadIrr) & 0x80, 0x80);
    host.out(emupc::kPicSlaveData, 0x0E);
    host.pass(10);
    EXPECT_EQ(host.delivered(), std::vector<int>{0x77});
    EXPECT_EQ(slave_register(host, kReadIrr) & 0x80, 0);
}

TEST(Pic, RequestWithdrawnBeforeTheLineOpensIsLost) {
    EmulatedHost host("2 disk", false);
    request(host, 2);
    host.in(0x177); // reading Status ends the device's request
    EXPECT_EQ(slave_register(host, kReadIrr) & 0x80, 0);
    host.out(emupc::kPicSlaveData, 0x0E);
    host.pass(10);
    EXPECT_EQ(host.interrupts(), 0);

    // Selecting the other device withdraws it as well.
    EmulatedHost deselected("2 cdrw\n3 disk", false);
    request(deselected, 3);
    deselected.select(2);
    deselected.out(emupc::kPicSlaveData, 0x0E);
    deselected.pass(10);
    EXPECT_EQ(deselected.interrupts(), 0);
}

// Fully nested priority: IRQ 14 before IRQ 15; an IRQ in service holds back
// every request of equal or lower priority until both controllers had EOI.
TEST(Pic, InServiceHoldsBackUntilEoiOnBoth) {
    EmulatedHost host("0 disk\n2 disk", true);
    host.set_acknowledge(false);
    host.out(emupc::kPicSlaveData, 0xFF); // both closed while the requests come
    request(host, 0);
    request(host, 2);
    host.out(emupc::kPicSlaveData, 0x3E);
    host.pass(10);
    EXPECT_EQ(host.delivered(), std::vector<int>{0x76});
    EXPECT_EQ(slave_register(host, kReadIsr), 0x40);
    EXPECT_EQ(master_register(host, kReadIsr), 0x04);

    host.out(emupc::kPicSlaveCommand, emupc::kPicEoiNonSpecific);
    host.pass(10);
    EXPECT_EQ(host.delivered(), std::vector<int>{0x76}) << "the master still has IRQ 2 in service";
    host.out(emupc::kPicMasterCommand, emupc::kPicEoiNonSpecific);
    host.pass(10);
    EXPECT_EQ(host.delivered(), (std::vector<int>{0x76, 0x77}));
    EXPECT_EQ(slave_register(host, kReadIsr), 0x80);
}

TEST(Pic, SpecificEoiClearsItsLevelOnly) {
    EmulatedHost host("0 disk", true);
    host.set_acknowledge(false);
    request(host, 0);
    ASSERT_EQ(slave_register(host, kReadIsr), 0x40);
    host.out(emupc::kPicSlaveCommand, emupc::kPicEoiSpecific | 7);
    EXPECT_EQ(slave_register(host, kReadIsr), 0x40);
    host.out(emupc::kPicSlaveCommand, emupc::kPicEoiSpecific | 6);
    EXPECT_EQ(slave_register(host, kReadIsr), 0x00);
}

// The slave reaches the processor only through master input 2.
TEST(Pic, CascadeInputGatesTheSlave) {
    EmulatedHost host("0 disk", false);
    host.out(emupc::kPicMasterData, 0xBC); // IRQ 2 closed
    request(host, 0);
    EXPECT_EQ(host.interrupts(), 0);
    host.out(emupc::kPicMasterData, 0xB8);
    host.pass(10);
    EXPECT_EQ(host.delivered(), std::vector<int>{0x76});
}

// Edge-triggered: a request held high is one interrupt; only a new edge
// (Status read, then a new request) makes another.
TEST(Pic, RequestHeldHighIsOneInterrupt) {
    EmulatedHost host("0 disk", true);
    request(host, 0);
    host.pass(10000);
    EXPECT_EQ(host.interrupts(), 1);
    host.in(0x1F7);
    request(host, 0);
    EXPECT_EQ(host.interrupts(), 2);
}

// ICW1-ICW4 reprogram the slave: new vector base, masks cleared.
TEST(Pic, InitialisationSetsANewVectorBase) {
    EmulatedHost host("0 disk", false);
    for (uint8_t value : {0x11, 0x78})
        (value == 0x11 ? host.out(emupc::kPicSlaveCommand, value)
                       : host.out(emupc::kPicSlaveData, value));
    host.out(emupc::kPicSlaveData, 0x02);
    host.out(emupc::kPicSlaveData, 0x01);
    EXPECT_EQ(host.in(emupc::kPicSlaveData), 0x00);
    request(host, 0);
    ASSERT_FALSE(host.pc().trace().events().empty());
    const emupc::TraceEvent &last_int = [&]() -> const emupc::TraceEvent & {
        for (auto it = host.pc().trace().events().rbegin();; ++it)
            if (it->op == emupc::TraceOp::Int)
                return *it;
    }();
    EXPECT_EQ(last_int.port, 0x7E);
    EXPECT_EQ(host.pc().unhandled_interrupts(), 1u) << "nothing is installed at 0x7E";
}

} // namespace
} // namespace emupc_test
