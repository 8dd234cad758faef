// Capture of the IDE channels' interrupts and the waits for them.
//
// The main line never disables interrupts; the order of the steps stands in
// for locking: capture is armed before the line opens and disarmed before it
// closes, a saved vector is stored before our handler is installed, and at
// exit capture is disarmed and the masks restored before the vectors.
#include "irq.h"

#include "taskfile.h"

namespace cdrw {

using namespace platform;

// clang-format off
const ide_int_struct ide_int_info[4] = {
    // ide_port      port_irq       port_mask
    {PRIMARY_BASE, PRIMARY_IRQ, 0x40},
    {SECONDARY_BASE, SECONDARY_IRQ, 0x80},
    {0, 0, 0},
    {0, 0, 0},
};
// clang-format on

// clang-format off
const uint16_t int_table[16] = {
    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, // IRQ 0-7, master
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, // IRQ 8-15, slave
};
// clang-format on

uint8_t org_master_mask;
uint8_t org_slave_mask;
volatile uint8_t cdrom_int;
volatile uint8_t cdrom_int_flag;
uint8_t primary_irq_trapped;
uint8_t secondary_irq_trapped;
isr_t volatile save_1st_irq;
isr_t volatile save_2nd_irq;

void save_org_mask() {
    org_master_mask = inportb(PIC_MASTER_MASK);
    org_slave_mask = inportb(PIC_SLAVE_MASK);
}

void restore_org_mask() {
    outportb(PIC_MASTER_MASK, org_master_mask);
    outportb(PIC_SLAVE_MASK, org_slave_mask);
}

// The first entry for the current channel; the empty rows match while no
// channel is current and answer 0 as well.
static const ide_int_struct *current_channel_entry() {
    for (const ide_int_struct &entry : ide_int_info) {
        if (entry.ide_port == ide_data_reg)
            return &entry;
    }
    return nullptr;
}

int GetIRQ() {
    const ide_int_struct *entry = current_channel_entry();
    return entry != nullptr ? entry->port_irq : 0;
}

uint8_t get_irq_mask() {
    const ide_int_struct *entry = current_channel_entry();
    return entry != nullptr ? entry->port_mask : 0;
}

void enable_ide_irq() {
    cdrom_int = 1;
    const uint8_t mask = inportb(PIC_SLAVE_MASK);
    outportb(PIC_SLAVE_MASK, mask & static_cast<uint8_t>(~get_irq_mask()));
}

void disable_ide_irq() {
    cdrom_int = 0;
    const uint8_t mask = inportb(PIC_SLAVE_MASK);
    outportb(PIC_SLAVE_MASK, mask | get_irq_mask());
}

void trap_irq() {
    if (ide_alt_7 == SECONDARY_DRIVE_ADDRESS) {
        if (secondary_irq_trapped == 0) {
            trap_2nd_ide_irq();
            secondary_irq_trapped = 1;
        }
    } else if (ide_alt_7 == PRIMARY_DRIVE_ADDRESS) {
        if (primary_irq_trapped == 0) {
            trap_1st_ide_irq();
            primary_irq_trapped = 1;
        }
    }
}

void trap_1st_ide_irq() {
    const int vector = int_table[GetIRQ()];
    save_1st_irq = getvect(vector);
    setvect(vector, isr_address(cdrom_1st_irq));
}

void trap_2nd_ide_irq() {
    const int vector = int_table[GetIRQ()];
    save_2nd_irq = getvect(vector);
    setvect(vector, isr_address(cdrom_2nd_irq));
}

void restore_1st_ide_irq() {
    setvect(int_table[GetIRQ()], save_1st_irq);
}

void restore_2nd_ide_irq() {
    setvect(int_table[GetIRQ()], save_2nd_irq);
}

void restore_all_irq() {
    cdrom_int_flag = 0;
    cdrom_int = 0;
    restore_org_mask();
    if (primary_irq_trapped == 1) {
        ide_data_reg = PRIMARY_BASE;
        restore_1st_ide_irq();
        primary_irq_trapped = 0;
    }
    if (secondary_irq_trapped == 1) {
        ide_data_reg = SECONDARY_BASE;
        restore_2nd_ide_irq();
        secondary_irq_trapped = 0;
    }
}

// An interrupt counts as the drive's only while a wait is armed; otherwise
// the handler found in the vector gets it and acknowledges it itself.
PLATFORM_INTERRUPT_HANDLER(cdrom_1st_irq) {
    if (cdrom_int == 1) {
        cdrom_int_flag = 1;
        outportb(PIC_SLAVE_COMMAND, PIC_NONSPECIFIC_EOI);
        outportb(PIC_MASTER_COMMAND, PIC_NONSPECIFIC_EOI);
    } else {
        chain_interrupt(save_1st_irq);
    }
}

// A request that fell before the processor acknowledged it makes the slave
// give IRQ 15's vector with no in-service bit set. No drive raised it, and a
// non-specific EOI at the slave would end another line's interrupt; the
// master did acknowledge its cascade input, which gets its own EOI.
static bool spurious_irq15() {
    outportb(PIC_SLAVE_COMMAND, PIC_OCW3_READ_ISR);
    const uint8_t in_service = inportb(PIC_SLAVE_COMMAND);
    outportb(PIC_SLAVE_COMMAND, PIC_OCW3_READ_IRR);
    return (in_service & PIC_SLAVE_IRQ15_BIT) == 0;
}

PLATFORM_INTERRUPT_HANDLER(cdrom_2nd_irq) {
    if (spurious_irq15()) {
        outportb(PIC_MASTER_COMMAND, PIC_SPECIFIC_EOI_CASCADE);
        return;
    }
    if (cdrom_int == 1) {
        cdrom_int_flag = 1;
        outportb(PIC_MASTER_COMMAND, PIC_NONSPECIFIC_EOI);
        outportb(PIC_SLAVE_COMMAND, PIC_NONSPECIFIC_EOI);
    } else {
        chain_interrupt(save_2nd_irq);
    }
}

// The BIOS IRQ 14 handler records a primary-channel interrupt in its flag
// byte even when ours is not the one that ran. A byte of exactly 0x80 leads
// to one more test of our own flag; any other value has bit 7 cleared.
// Returns 1 when that extra test finds the interrupt.
static int bios_flag_step() {
    const uint8_t flag = peekb(BIOS_DATA_SEGMENT, BIOS_FIXED_DISK_FLAG);
    if (flag == BIOS_FLAG_DONE)
        return cdrom_int_flag == 1;
    pokeb(BIOS_DATA_SEGMENT, BIOS_FIXED_DISK_FLAG, flag & static_cast<uint8_t>(~BIOS_FLAG_DONE));
    return 0;
}

static int take_interrupt() {
    cdrom_int_flag = 0;
    disable_ide_irq();
    return 1;
}

// The passes of a wait up to `time_out`; only the interrupt-or-DRQ wait
// reads Status. While BSY is set no other Status bit is valid, and an
// interrupt seen then was raised before the drive took up its work (an
// "interrupt DRQ" drive's packet interrupt, say): neither ends the wait, and
// the interrupt stays recorded for the pass that finds the drive done.
static int poll_channel(bool drq_ends_wait) {
    for (;;) {
        bool busy = false;
        if (drq_ends_wait) {
            const uint8_t status = inportb(ide_status);
            busy = (status & STATUS_BSY) != 0;
            if ((status & (STATUS_BSY | STATUS_DRQ)) == STATUS_DRQ) {
                disable_ide_irq();
                return 2;
            }
        }
        if (!busy && cdrom_int_flag == 1)
            return take_interrupt();
        if (GetIRQ() == PRIMARY_IRQ && bios_flag_step() && !busy)
            return take_interrupt();
        now_time = clock_seconds();
        if (!(now_time < time_out))
            break;
    }
    disable_ide_irq();
    return 0;
}

static int wait_on_channel(float INT_TIME_OUT, bool drq_ends_wait) {
    enable_ide_irq();
    now_time = clock_seconds();
    time_out = now_time + INT_TIME_OUT;
    return poll_channel(drq_ends_wait);
}

int wait_for_int(float INT_TIME_OUT) {
    return wait_on_channel(INT_TIME_OUT, false);
}

int wait_for_int_or_drq(float INT_TIME_OUT) {
    return wait_on_channel(INT_TIME_OUT, true);
}

// The deadline is looked at first: a drive that keeps interrupting while it
// stays busy would otherwise keep the wait going for ever.
int wait_for_int_resume() {
    now_time = clock_seconds();
    if (!(now_time < time_out))
        return 0;
    enable_ide_irq();
    return poll_channel(false);
}

} // namespace cdrw
