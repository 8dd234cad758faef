// A kernel of the platform alone, for the QEMU tier: each command in argv[1]
// exercises one platform operation on the machine and prints what it saw.
#include "control/sequence.h"
#include "platform/platform.h"

using namespace platform;

namespace {

constexpr uint16_t PRIMARY_DATA = 0x1F0;
constexpr uint16_t PRIMARY_DRIVE_HEAD = 0x1F6;
constexpr uint16_t PRIMARY_COMMAND = 0x1F7; // status when read
constexpr uint8_t ATA_IDENTIFY_DEVICE = 0xEC;
constexpr uint8_t STATUS_BSY = 0x80;
constexpr uint8_t STATUS_DRQ = 0x08;
constexpr int VECTOR_IRQ14 = 0x76;
constexpr int VECTOR_IRQ15 = 0x77;
constexpr uint16_t BIOS_SEGMENT = 0x40;
constexpr uint16_t BIOS_DISK_FLAG = 0x8E;

bool same(const char *a, const char *b) {
    return strcmp(a, b) == 0;
}

void show_arguments(int argc, char *argv[]) {
    printf("argc %d\n", argc);
    for (int i = 0; i < argc; ++i)
        printf("argv[%d] <%s>\n", i, argv[i]);
}

// Times pauses against the tick (18.2 a second): 50 pauses of 100 ms are
// 91 ticks, which bounds the error of one pause to about a millisecond.
void show_clock() {
    const int32_t start = clock();
    for (int i = 0; i < 50; ++i)
        delay(100);
    const int32_t after_short = clock();
    delay(2000);
    const int32_t after_long = clock();
    printf("50 x delay(100): %ld ticks\n", static_cast<long>(after_short - start));
    printf("delay(2000): %ld ticks\n", static_cast<long>(after_long - after_short));
}

// Opens each named file and shows its length, first bytes and how reads and
// seeks behave at its end.
void show_files(int argc, char *argv[]) {
    for (int i = 2; i < argc; ++i) {
        const int handle = open(argv[i], OPEN_READ | OPEN_BINARY);
        if (handle < 0) {
            printf("%s: not found\n", argv[i]);
            continue;
        }
        char head[9] = {};
        const int32_t got = read(handle, head, 8);
        const uint32_t length = filelength(handle);
        const int32_t seek = lseek(handle, static_cast<int32_t>(length - 2), SEEK_FROM_START);
        char tail[4] = {};
        const int32_t tail_got = read(handle, tail, 3);
        const int32_t at_end = read(handle, tail, 3);
        printf("%s: length %lu, head %ld <%s>, seek %ld, tail %ld, at end %ld\n", argv[i],
               static_cast<unsigned long>(length), static_cast<long>(got), head,
               static_cast<long>(seek), static_cast<long>(tail_got), static_cast<long>(at_end));
        close(handle);
    }
    printf("write access: %d\n", open(argv[0], 0x0002));
}

void show_words() {
    char word[6];
    while (scanf(" %s", word, sizeof word) == 1)
        printf("word <%s>\n", word);
    printf("end of input\n");
}

volatile int probe_interrupts;
isr_t saved_irq14;

PLATFORM_INTERRUPT_HANDLER(probe_irq14) {
    probe_interrupts = probe_interrupts + 1;
    chain_interrupt(saved_irq14);
}

bool wait_status_clear(uint8_t bits) {
    const int32_t deadline = clock() + 20;
    while (inportb(PRIMARY_COMMAND) & bits) {
        if (clock() > deadline)
            return false;
    }
    return true;
}

// An interrupt of the primary disk reaches our handler, which passes it on
// to the BIOS handler found in the vector; that one sets the BIOS flag and
// acknowledges both controllers, so a second interrupt arrives too.
void show_chain() {
    pokeb(BIOS_SEGMENT, BIOS_DISK_FLAG, 0);
    saved_irq14 = getvect(VECTOR_IRQ14);
    setvect(VECTOR_IRQ14, isr_address(probe_irq14));
    for (int round = 1; round <= 2; ++round) {
        outportb(PRIMARY_DRIVE_HEAD, 0xA0);
        wait_status_clear(STATUS_BSY);
        outportb(PRIMARY_COMMAND, ATA_IDENTIFY_DEVICE);
        const int32_t deadline = clock() + 20;
        while (probe_interrupts < round && clock() <= deadline) {
        }
        const bool ready = wait_status_clear(STATUS_BSY);
        uint16_t first = 0;
        for (int i = 0; i < 256; ++i) {
            const uint16_t w = inport(PRIMARY_DATA);
            if (i == 0)
                first = w;
        }
        printf("round %d: interrupts %d, ready %d, DRQ after %d, word 0 %04X, BIOS flag %02X\n",
               round, probe_interrupts, ready ? 1 : 0,
               (inportb(PRIMARY_COMMAND) & STATUS_DRQ) ? 1 : 0, first,
               peekb(BIOS_SEGMENT, BIOS_DISK_FLAG));
        pokeb(BIOS_SEGMENT, BIOS_DISK_FLAG, 0);
    }
    setvect(VECTOR_IRQ14, saved_irq14);
    printf("vector restored: %d\n", getvect(VECTOR_IRQ14) == saved_irq14 ? 1 : 0);
}

// What the register test saw, in globals so that the test's assembly reaches
// them by absolute address while every register holds a pattern.
struct SeenRegisters {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, flags;
    uint16_t fs;
};
SeenRegisters seen;
volatile uint32_t spin_left;

// Holds patterns in every general register, the direction flag set and FS
// null while timer interrupts come and go; each must survive the entries.
void show_registers() {
    constexpr uint32_t SPIN = 100000000;
    constexpr uint32_t DIRECTION_FLAG = 0x400;
    spin_left = SPIN;
    const int32_t start = clock();
    __asm__ volatile(
        "pushal\n\t"
        "xorl %%eax, %%eax\n\t"
        "movw %%ax, %%fs\n\t"
        "movl $0x77777777, %%eax\n\t"
        "movl $0x11111111, %%ebx\n\t"
        "movl $0x22222222, %%ecx\n\t"
        "movl $0x33333333, %%edx\n\t"
        "movl $0x44444444, %%esi\n\t"
        "movl $0x55555555, %%edi\n\t"
        "movl $0x66666666, %%ebp\n\t"
        "std\n"
        "1:\n\t"
        "decl %[left]\n\t"
        "jnz 1b\n\t"
        "pushfl\n\t"
        "cld\n\t"
        "popl %[flags]\n\t"
        "movl %%eax, %[eax]\n\t"
        "movl %%ebx, %[ebx]\n\t"
        "movl %%ecx, %[ecx]\n\t"
        "movl %%edx, %[edx]\n\t"
        "movl %%esi, %[esi]\n\t"
        "movl %%edi, %[edi]\n\t"
        "movl %%ebp, %[ebp]\n\t"
        "movw %%fs, %[fs]\n\t"
        "movw %%ss, %%ax\n\t"
        "movw %%ax, %%fs\n\t"
        "popal"
        : [left] "+m"(spin_left), [flags] "=m"(seen.flags), [eax] "=m"(seen.eax),
          [ebx] "=m"(seen.ebx), [ecx] "=m"(seen.ecx), [edx] "=m"(seen.edx), [esi] "=m"(seen.esi),
          [edi] "=m"(seen.edi), [ebp] "=m"(seen.ebp), [fs] "=m"(seen.fs)
        :
        : "memory", "cc");
    const int32_t ticks = clock() - start;
    printf("ticks %s\n", ticks >= 3 ? "came" : "too few");
    printf("eax %08lX ebx %08lX ecx %08lX edx %08lX\n", static_cast<unsigned long>(seen.eax),
           static_cast<unsigned long>(seen.ebx), static_cast<unsigned long>(seen.ecx),
           static_cast<unsigned long>(seen.edx));
    printf("esi %08lX edi %08lX ebp %08lX fs %04X direction flag %s\n",
           static_cast<unsigned long>(seen.esi), static_cast<unsigned long>(seen.edi),
           static_cast<unsigned long>(seen.ebp), seen.fs,
           (seen.flags & DIRECTION_FLAG) ? "kept" : "lost");
}

extern "C" void *memmove(void *destination, const void *source, size_t count);
extern "C" void *memset(void *destination, int value, size_t count);
extern "C" int memcmp(const void *a, const void *b, size_t count);

// The compiler's memory routines on overlapping and edge-sized ranges.
void show_memory() {
    struct Move {
        int to, from, count;
    };
    const Move moves[] = {{2, 0, 6}, {0, 2, 6}, {3, 3, 4}, {1, 0, 0}, {0, 1, 9}};
    for (const Move &m : moves) {
        char text[11] = "0123456789";
        memmove(text + m.to, text + m.from, static_cast<size_t>(m.count));
        printf("memmove(%d, %d, %d): %s\n", m.to, m.from, m.count, text);
    }
    char filled[8] = "abcdefg";
    memset(filled + 1, 0x17A, 5); // only the low byte counts
    printf("memset: %c %02X %02X %c\n", filled[0], static_cast<unsigned char>(filled[1]),
           static_cast<unsigned char>(filled[5]), filled[6]);
    const unsigned char low[2] = {0x01, 0x80}, high[2] = {0x01, 0x7F};
    printf("memcmp: %d %d %d\n", memcmp(low, high, 2) > 0, memcmp(high, low, 2) < 0,
           memcmp(low, high, 1) == 0);
}

void show_screen() {
    printf("plain line\n");
    textcolor(4);
    cprintf("red text\r\n");
    textcolor(138);
    cprintf("blinking green\r\n");
    printf("cursor at %d,%d", wherex(), wherey());
    gotoxy(30, 10);
    printf("placed");
}

} // namespace

namespace cdrw {

int main(int argc, char *argv[]) {
    clrscr();
    printf("probe\n");
    show_arguments(argc, argv);
    const char *command = argc > 1 ? argv[1] : "";
    if (same(command, "clock"))
        show_clock();
    else if (same(command, "files"))
        show_files(argc, argv);
    else if (same(command, "words"))
        show_words();
    else if (same(command, "chain"))
        show_chain();
    else if (same(command, "memory"))
        show_memory();
    else if (same(command, "registers"))
        show_registers();
    else if (same(command, "screen"))
        show_screen();
    else if (same(command, "leave-vector"))
        setvect(VECTOR_IRQ15, getvect(0x20));
    else if (same(command, "leave-mask"))
        outportb(0xA1, inportb(0xA1) ^ 0x40);
    else if (same(command, "fault"))
        __asm__ volatile("ud2");
    else if (same(command, "status"))
        exit(static_cast<int>(atol(argc > 2 ? argv[2] : "0")));
    printf("probe done\n");
    exit(0);
}

} // namespace cdrw
