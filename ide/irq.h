// Capture of the IDE channels' interrupts and the waits for them.
#pragma once

#include "ide_regs.h"

namespace cdrw {

struct ide_int_struct {
    uint16_t ide_port; // channel base port
    uint16_t port_irq; // IRQ number
    uint8_t port_mask; // the IRQ's bit in the slave mask register
};

extern const ide_int_struct ide_int_info[4];
extern const uint16_t int_table[16];

extern uint8_t org_master_mask;
extern uint8_t org_slave_mask;
extern volatile uint8_t cdrom_int;      // capture armed, written by the main line
extern volatile uint8_t cdrom_int_flag; // set by a handler, cleared by the main line
extern uint8_t primary_irq_trapped;
extern uint8_t secondary_irq_trapped;
extern platform::isr_t volatile save_1st_irq;
extern platform::isr_t volatile save_2nd_irq;

void save_org_mask();
void restore_org_mask();
int GetIRQ();
uint8_t get_irq_mask();
void enable_ide_irq();
void disable_ide_irq();
void trap_irq();
void trap_1st_ide_irq();
void trap_2nd_ide_irq();
void restore_1st_ide_irq();
void restore_2nd_ide_irq();
void restore_all_irq();

PLATFORM_INTERRUPT_HANDLER_DECL(cdrom_1st_irq);
PLATFORM_INTERRUPT_HANDLER_DECL(cdrom_2nd_irq);

// 1 when the interrupt came, 0 on time-out.
int wait_for_int(float INT_TIME_OUT);
// 2 when DRQ was seen, 1 when the interrupt came, 0 on time-out.
int wait_for_int_or_drq(float INT_TIME_OUT);
// The wait for the interrupt goes on, up to the deadline of the one before.
int wait_for_int_resume();

} // namespace cdrw
