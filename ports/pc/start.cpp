// The kernel's start and end: the processor, controllers, timer, console and
// files set up in that order, the utility's run, and the exit that checks the
// interrupt system was left as the utility found it.
#include "control/sequence.h"
#include "platform/platform.h"
#include "ports/common/format.h"
#include "ports/pc/pc_cpu.h"
#include "ports/pc/pc_hardware.h"

// Bounds of the static constructors' table, from the linker script.
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

namespace pc {
namespace {

constexpr int VECTOR_PRIMARY_IDE = SLAVE_VECTOR_BASE + IRQ_PRIMARY_IDE - SLAVE_FIRST_IRQ; // 0x76
constexpr int VECTOR_SECONDARY_IDE =
    SLAVE_VECTOR_BASE + IRQ_SECONDARY_IDE - SLAVE_FIRST_IRQ; // 0x77

// Exit values of the platform's own, beyond any the utility uses.
constexpr int STATUS_NOT_RESTORED = 0x7E;
constexpr int STATUS_FAULT = 0x7D;

// What the utility must leave as it found it.
struct InterruptState {
    uint32_t primary_vector;
    uint32_t secondary_vector;
    uint8_t master_mask;
    uint8_t slave_mask;
};
InterruptState found_state;
bool running; // the utility has started: its state is checked at exit

InterruptState current_interrupt_state() {
    return InterruptState{gate_address(VECTOR_PRIMARY_IDE), gate_address(VECTOR_SECONDARY_IDE),
                          inb(PIC_MASTER_DATA), inb(PIC_SLAVE_DATA)};
}

void setup_fpu() {
    constexpr uint32_t CR0_MONITOR_COPROCESSOR = 1u << 1;
    constexpr uint32_t CR0_EMULATION = 1u << 2;
    constexpr uint32_t CR0_NUMERIC_ERROR = 1u << 5;
    uint32_t cr0;
    __asm__ volatile("movl %%cr0, %0" : "=r"(cr0));
    cr0 = (cr0 & ~CR0_EMULATION) | CR0_MONITOR_COPROCESSOR | CR0_NUMERIC_ERROR;
    __asm__ volatile("movl %0, %%cr0\n\tfninit" : : "r"(cr0));
    // Double precision, all exceptions masked: x87 arithmetic then rounds the
    // clock readings and deadlines as the host's SSE arithmetic does.
    const uint16_t control = 0x027F;
    __asm__ volatile("fldcw %0" : : "m"(control));
}

void run_constructors() {
    for (void (**f)() = __init_array_start; f != __init_array_end; ++f)
        (*f)();
}

void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report(const char *format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    platform::vformat_string(text, sizeof text, format, args);
    va_end(args);
    emergency_message(text);
}

// Reports every difference; true when there was none.
bool interrupt_state_restored() {
    const InterruptState now = current_interrupt_state();
    bool restored = true;
    if (now.primary_vector != found_state.primary_vector) {
        report("PLATFORM: vector 0x%02X not restored: %08lX, found %08lX", VECTOR_PRIMARY_IDE,
               static_cast<unsigned long>(now.primary_vector),
               static_cast<unsigned long>(found_state.primary_vector));
        restored = false;
    }
    if (now.secondary_vector != found_state.secondary_vector) {
        report("PLATFORM: vector 0x%02X not restored: %08lX, found %08lX", VECTOR_SECONDARY_IDE,
               static_cast<unsigned long>(now.secondary_vector),
               static_cast<unsigned long>(found_state.secondary_vector));
        restored = false;
    }
    if (now.master_mask != found_state.master_mask) {
        report("PLATFORM: master PIC mask not restored: %02X, found %02X", now.master_mask,
               found_state.master_mask);
        restored = false;
    }
    if (now.slave_mask != found_state.slave_mask) {
        report("PLATFORM: slave PIC mask not restored: %02X, found %02X", now.slave_mask,
               found_state.slave_mask);
        restored = false;
    }
    return restored;
}

[[noreturn]] void finish(int status) {
    // QEMU's isa-debug-exit ends the emulator with (status << 1) | 1; on a
    // real PC nothing listens at the port and the machine stops here for
    // the operator to restart it.
    outb(DEBUG_EXIT_PORT, static_cast<uint8_t>(status));
    halt_forever();
}

} // namespace

// A processor exception: the run cannot go on.
extern "C" [[noreturn]] void pc_cpu_fault(const uint32_t *frame) {
    report("PLATFORM: CPU exception %lu, error code %lX, at EIP %08lX",
           static_cast<unsigned long>(frame[0]), static_cast<unsigned long>(frame[1]),
           static_cast<unsigned long>(frame[2]));
    console_flush();
    finish(STATUS_FAULT);
}

constexpr int MAX_ARGUMENTS = 16;
char *arguments[MAX_ARGUMENTS + 1];

extern "C" [[noreturn]] void pc_start(uint32_t magic, uint32_t multiboot_info) {
    load_descriptor_tables();
    setup_fpu();
    run_constructors();
    setup_interrupt_controllers();
    setup_timer();
    console_setup();
    if (magic != MULTIBOOT_BOOT_MAGIC) {
        report("PLATFORM: not started by a multiboot loader (magic %08lX)",
               static_cast<unsigned long>(magic));
        finish(STATUS_FAULT);
    }
    files_setup(multiboot_info);
    const int argc = command_line_words(arguments, MAX_ARGUMENTS);
    arguments[argc] = nullptr;

    found_state = current_interrupt_state();
    running = true;
    enable_interrupts();
    cdrw::main(argc, arguments);
    platform::exit(0);
}

} // namespace pc

namespace platform {

void exit(int status) {
    pc::console_flush();
    if (pc::running && !pc::interrupt_state_restored())
        status = pc::STATUS_NOT_RESTORED;
    pc::finish(status);
}

} // namespace platform
