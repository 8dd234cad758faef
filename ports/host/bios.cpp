// The "BIOS" interrupt handlers that the vectors hold before the utility
// takes any over, written as a PC BIOS's: they run on the emulated PC
// through the same platform operations as the utility.
#include "emupc/hw.h"
#include "emupc/machine.h"
#include "platform/platform.h"
#include "ports/host/machine.h"

namespace host {

namespace {

constexpr uint8_t kFixedDiskDone = 0xFF;
constexpr int kLinesPerController = 8;

void acknowledge_master() {
    platform::outportb(emupc::kPicMasterCommand, emupc::kPicEoiNonSpecific);
}

void acknowledge_both() {
    platform::outportb(emupc::kPicSlaveCommand, emupc::kPicEoiNonSpecific);
    acknowledge_master();
}

// IRQ 14: the fixed disk's completion.
void bios_irq14() {
    platform::pokeb(emupc::kBiosDataSegment, emupc::kBiosFixedDiskFlag, kFixedDiskDone);
    acknowledge_both();
}

void bios_irq15() {
    acknowledge_both();
}
void bios_master_irq() {
    acknowledge_master();
}
void bios_slave_irq() {
    acknowledge_both();
}
void bios_iret() {}

} // namespace

void install_bios(emupc::Machine &pc) {
    for (int vector = 0; vector < emupc::kVectorCount; ++vector)
        pc.set_vector(vector, bios_iret);
    for (int line = 0; line < kLinesPerController; ++line) {
        pc.set_vector(emupc::kPicMasterBase + line, bios_master_irq);
        pc.set_vector(emupc::kPicSlaveBase + line, bios_slave_irq);
    }
    pc.set_vector(emupc::kPicSlaveBase + (emupc::kPrimaryIrq - kLinesPerController), bios_irq14);
    pc.set_vector(emupc::kPicSlaveBase + (emupc::kSecondaryIrq - kLinesPerController), bios_irq15);
}

} // namespace host
