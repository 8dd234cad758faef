// The processor's tables (a flat GDT, a 256-gate IDT), the interrupt vector
// operations the logic sees, and the port instructions.
#include "platform/platform.h"
#include "ports/common/word_strings.h"
#include "ports/pc/pc_cpu.h"
#include "ports/pc/pc_hardware.h"

namespace pc {
namespace {

// An 8-byte descriptor written field by field in the order the processor
// reads it.
struct SegmentDescriptor {
    uint16_t limit_low;
    uint16_t base_low;
    uint8_t base_middle;
    uint8_t access;
    uint8_t limit_high_flags;
    uint8_t base_high;
};
static_assert(sizeof(SegmentDescriptor) == 8, "a GDT entry is 8 bytes");

struct GateDescriptor {
    uint16_t offset_low;
    uint16_t selector;
    uint8_t zero;
    uint8_t type;
    uint16_t offset_high;
};
static_assert(sizeof(GateDescriptor) == 8, "an IDT gate is 8 bytes");

struct __attribute__((packed)) TableRegister {
    uint16_t limit;
    uint32_t base;
};
static_assert(sizeof(TableRegister) == 6, "GDTR and IDTR are 6 bytes");

constexpr uint8_t ACCESS_CODE_RING0 = 0x9A;    // present, code, readable
constexpr uint8_t ACCESS_DATA_RING0 = 0x92;    // present, data, writable
constexpr uint8_t FLAGS_4K_32BIT_LIMIT = 0xCF; // 4 KiB granularity, 32-bit, limit 0xF

// Null, flat code (CODE_SELECTOR), flat data (DATA_SELECTOR).
const SegmentDescriptor gdt[3] = {
    {0, 0, 0, 0, 0, 0},
    {0xFFFF, 0, 0, ACCESS_CODE_RING0, FLAGS_4K_32BIT_LIMIT, 0},
    {0xFFFF, 0, 0, ACCESS_DATA_RING0, FLAGS_4K_32BIT_LIMIT, 0},
};
static_assert(CODE_SELECTOR == 1 * sizeof(SegmentDescriptor), "code selector is GDT entry 1");
static_assert(DATA_SELECTOR == 2 * sizeof(SegmentDescriptor), "data selector is GDT entry 2");

GateDescriptor idt[VECTOR_COUNT];

} // namespace
} // namespace pc

extern "C" const uint32_t fault_stub_table[pc::EXCEPTION_COUNT];

namespace pc {

void load_descriptor_tables() {
    const TableRegister gdtr{sizeof(gdt) - 1, reinterpret_cast<uint32_t>(&gdt[0])};
    __asm__ volatile("lgdt %0\n\t"
                     "ljmp %1, $1f\n"
                     "1:\n\t"
                     "movw %w2, %%ax\n\t"
                     "movw %%ax, %%ds\n\t"
                     "movw %%ax, %%es\n\t"
                     "movw %%ax, %%fs\n\t"
                     "movw %%ax, %%gs\n\t"
                     "movw %%ax, %%ss\n\t"
                     :
                     : "m"(gdtr), "i"(CODE_SELECTOR), "i"(DATA_SELECTOR)
                     : "eax", "memory");

    for (int vector = 0; vector < EXCEPTION_COUNT; ++vector)
        set_gate(vector, reinterpret_cast<gate_handler>(fault_stub_table[vector]));
    const TableRegister idtr{sizeof(idt) - 1, reinterpret_cast<uint32_t>(&idt[0])};
    __asm__ volatile("lidt %0" : : "m"(idtr) : "memory");
}

// A gate is two 32-bit words: no interrupt may see one half-written.
void set_gate(int vector, gate_handler handler) {
    if (vector < 0 || vector >= VECTOR_COUNT)
        return;
    const uint32_t offset = reinterpret_cast<uint32_t>(handler);
    const uint32_t flags = save_flags_and_disable();
    GateDescriptor &gate = idt[vector];
    gate.offset_low = static_cast<uint16_t>(offset);
    gate.selector = CODE_SELECTOR;
    gate.zero = 0;
    gate.type = GATE_INTERRUPT_32;
    gate.offset_high = static_cast<uint16_t>(offset >> 16);
    restore_flags(flags);
}

uint32_t gate_address(int vector) {
    if (vector < 0 || vector >= VECTOR_COUNT)
        return 0;
    const GateDescriptor &gate = idt[vector];
    return static_cast<uint32_t>(gate.offset_high) << 16 | gate.offset_low;
}

} // namespace pc

namespace platform {

uint8_t inportb(uint16_t port) {
    return pc::inb(port);
}
void outportb(uint16_t port, uint8_t value) {
    pc::outb(port, value);
}
uint16_t inport(uint16_t port) {
    return pc::inw(port);
}
void outport(uint16_t port, uint16_t value) {
    pc::outw(port, value);
}

// The same word accesses as the transport's loops always made, so that the
// bus sees nothing new.
void insw(uint16_t port, uint8_t *buffer, uint32_t words) {
    insw_by_words(port, buffer, words);
}

void outsw(uint16_t port, const uint8_t *buffer, uint32_t words) {
    outsw_by_words(port, buffer, words);
}

isr_t getvect(int vector) {
    return reinterpret_cast<isr_t>(pc::gate_address(vector));
}

void setvect(int vector, isr_t handler) {
    pc::set_gate(vector, handler);
}

isr_t isr_address(handler_entry entry) {
    return entry;
}

// The handler ends with IRET, which pops EIP, CS and EFLAGS: push the last
// two ourselves and let CALL push the first.
void chain_interrupt(isr_t handler) {
    __asm__ volatile("pushfl\n\t"
                     "pushl %%cs\n\t"
                     "call *%0"
                     :
                     : "r"(handler)
                     : "memory", "cc");
}

} // namespace platform
