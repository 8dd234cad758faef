// The 8259A pair, the timer tick, the keyboard and the "BIOS" handlers that
// the vectors hold before the utility takes any over.
//
// The slave stays at 0x70-0x77 where the BIOS put it, so vectors 0x76 and
// 0x77 mean what they mean under DOS; only the master moves, off the
// processor's exception vectors. Handlers behave as a PC BIOS's do: each
// acknowledges its own interrupt, and the IRQ 14 handler records it in the
// fixed-disk flag byte of the BIOS data area.
#include "platform/platform.h"
#include "ports/pc/pc_cpu.h"
#include "ports/pc/pc_hardware.h"

namespace pc {
namespace {

volatile uint32_t ticks;

constexpr unsigned KEY_BUFFER_SIZE = 64;
volatile uint8_t key_buffer[KEY_BUFFER_SIZE];
volatile unsigned key_head; // written by the IRQ 1 handler
volatile unsigned key_tail; // written by the main line
volatile bool key_shift;

constexpr uint8_t SCAN_RELEASE = 0x80;
constexpr uint8_t SCAN_LEFT_SHIFT = 0x2A;
constexpr uint8_t SCAN_RIGHT_SHIFT = 0x36;
constexpr uint8_t SCAN_FIRST = 0x01;

// Scan code set 1 (as the 8042 translates it) from Esc (0x01) to Space
// (0x39); 0 where no character is typed.
const char key_plain[] = "\x1b"
                         "1234567890-=\b"
                         "\tqwertyuiop[]\r"
                         "\0asdfghjkl;'`"
                         "\0\\zxcvbnm,./\0"
                         "*\0 ";
const char key_shifted[] = "\x1b"
                           "!@#$%^&*()_+\b"
                           "\tQWERTYUIOP{}\r"
                           "\0ASDFGHJKL:\"~"
                           "\0|ZXCVBNM<>?\0"
                           "*\0 ";
static_assert(sizeof(key_plain) == sizeof(key_shifted), "both key maps cover the same codes");
constexpr unsigned KEY_MAP_SIZE = sizeof(key_plain) - 1;

void key_put(uint8_t scan) {
    if (scan == SCAN_LEFT_SHIFT || scan == SCAN_RIGHT_SHIFT) {
        key_shift = true;
        return;
    }
    if (scan == (SCAN_LEFT_SHIFT | SCAN_RELEASE) || scan == (SCAN_RIGHT_SHIFT | SCAN_RELEASE)) {
        key_shift = false;
        return;
    }
    if (scan < SCAN_FIRST || scan >= SCAN_FIRST + KEY_MAP_SIZE)
        return;
    const char c = (key_shift ? key_shifted : key_plain)[scan - SCAN_FIRST];
    const unsigned next = (key_head + 1) % KEY_BUFFER_SIZE;
    if (c == '\0' || next == key_tail)
        return; // a full buffer drops the key, as a BIOS beeps and drops it
    key_buffer[key_head] = static_cast<uint8_t>(c);
    key_head = next;
}

void eoi_master() {
    outb(PIC_MASTER_COMMAND, PIC_OCW2_NONSPECIFIC_EOI);
}
void eoi_slave() {
    outb(PIC_SLAVE_COMMAND, PIC_OCW2_NONSPECIFIC_EOI);
}

} // namespace
} // namespace pc

// The handlers' entries; the bodies follow.
namespace pc {

PLATFORM_INTERRUPT_HANDLER(pc_timer_irq) {
    ticks = ticks + 1;
    eoi_master();
}

PLATFORM_INTERRUPT_HANDLER(pc_keyboard_irq) {
    if (inb(KBD_STATUS) & KBD_STATUS_OUTPUT_FULL)
        key_put(inb(KBD_DATA));
    eoi_master();
}

PLATFORM_INTERRUPT_HANDLER(pc_master_default_irq) {
    eoi_master();
}

PLATFORM_INTERRUPT_HANDLER(pc_slave_default_irq) {
    eoi_slave();
    eoi_master();
}

PLATFORM_INTERRUPT_HANDLER(pc_bios_irq14) {
    *physical(BDA_FIXED_DISK_FLAG) = BIOS_DISK_INTERRUPT_SEEN;
    eoi_slave();
    eoi_master();
}

PLATFORM_INTERRUPT_HANDLER(pc_bios_irq15) {
    eoi_slave();
    eoi_master();
}

void setup_interrupt_controllers() {
    // Initialising the master clears its mask: keep the one the BIOS left,
    // with the timer, the keyboard and the cascade open.
    const uint8_t master_mask =
        inb(PIC_MASTER_DATA) &
        static_cast<uint8_t>(~(1u << IRQ_TIMER | 1u << IRQ_KEYBOARD | 1u << PIC_CASCADE_IRQ));

    for (int irq = 0; irq < 8; ++irq)
        set_gate(MASTER_VECTOR_BASE + irq, pc_master_default_irq);
    for (int irq = 0; irq < 8; ++irq)
        set_gate(SLAVE_VECTOR_BASE + irq, pc_slave_default_irq);
    set_gate(MASTER_VECTOR_BASE + IRQ_TIMER, pc_timer_irq);
    set_gate(MASTER_VECTOR_BASE + IRQ_KEYBOARD, pc_keyboard_irq);
    set_gate(SLAVE_VECTOR_BASE + IRQ_PRIMARY_IDE - SLAVE_FIRST_IRQ, pc_bios_irq14);
    set_gate(SLAVE_VECTOR_BASE + IRQ_SECONDARY_IDE - SLAVE_FIRST_IRQ, pc_bios_irq15);

    outb(PIC_MASTER_COMMAND, PIC_ICW1_INIT_ICW4);
    outb(PIC_MASTER_DATA, MASTER_VECTOR_BASE);
    outb(PIC_MASTER_DATA, PIC_ICW3_MASTER_SLAVE_ON_IRQ2);
    outb(PIC_MASTER_DATA, PIC_ICW4_8086);
    outb(PIC_MASTER_DATA, master_mask);
}

void setup_timer() {
    outb(PIT_COMMAND, PIT_CH0_LOHI_MODE2);
    outb(PIT_CHANNEL0, static_cast<uint8_t>(PIT_DEFAULT_DIVISOR));
    outb(PIT_CHANNEL0, static_cast<uint8_t>(PIT_DEFAULT_DIVISOR >> 8));
    ticks = 0;
}

uint32_t timer_ticks() {
    return ticks;
}

int keyboard_take() {
    if (key_tail == key_head)
        return -1;
    const int c = key_buffer[key_tail];
    key_tail = (key_tail + 1) % KEY_BUFFER_SIZE;
    return c;
}

} // namespace pc

namespace platform {

int32_t clock() {
    return static_cast<int32_t>(pc::timer_ticks());
}

// Channel 2 of the timer counts the pause down in one-shot mode, in pieces
// of at most 65535 counts; its output, seen in port 0x61, rises at the end
// of each piece. Independent of interrupts and of the tick.
void delay(unsigned milliseconds) {
    using namespace pc;
    uint64_t counts = static_cast<uint64_t>(milliseconds) * PIT_HZ / 1000u;
    const uint8_t control =
        inb(SYSTEM_CONTROL_B) & static_cast<uint8_t>(~(SCB_TIMER2_GATE | SCB_SPEAKER_DATA));
    while (counts > 0) {
        const uint16_t piece = counts > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(counts);
        outb(SYSTEM_CONTROL_B, control);
        outb(PIT_COMMAND, PIT_CH2_LOHI_MODE0);
        outb(PIT_CHANNEL2, static_cast<uint8_t>(piece));
        outb(PIT_CHANNEL2, static_cast<uint8_t>(piece >> 8));
        outb(SYSTEM_CONTROL_B, control | SCB_TIMER2_GATE);
        while ((inb(SYSTEM_CONTROL_B) & SCB_TIMER2_OUT) == 0) {
        }
        counts -= piece;
    }
    outb(SYSTEM_CONTROL_B, control);
}

} // namespace platform
