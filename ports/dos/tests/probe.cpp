// PROBE.EXE: exercises the DOS runtime under DOSBox and prints what it saw,
// one fact per line, for dosbox_tier.py to compare.
//
//   PROBE STATE          interrupt vectors 08h, 76h, 77h and the 8259A masks
//   PROBE CLOCK          ticks of clock() across delay() pauses
//   PROBE MIDNIGHT       clock() across the BIOS count's return to 0 at midnight
//   PROBE TIMER          a handler of our own on IRQ 0 that passes it on
//   PROBE STACKS         the same while the stack segment is not ours
//   PROBE BREAK          Ctrl-C and critical errors raised by hand
//   PROBE SCREEN         cprintf and the cursor, read back from video memory
//   PROBE WORDS SIZE     scanf of every word from standard input
//   PROBE FILE NAME      open, read, lseek and filelength on a file
//   PROBE IMAGE NAME     the utility's image identification on an executable
//   PROBE SAVE NAME      the text screen, vectors 76h and 77h and the masks into a file
//   PROBE MASK           IRQ 14 and 15 masked at the slave controller
#include "atapi/transport.h"
#include "control/startup.h"
#include "image/container.h"
#include "platform/platform.h"
#include "ports/dos/dos_runtime.h"

using namespace platform;

namespace {

constexpr int TIMER_VECTOR = 0x08;
constexpr int PRIMARY_IDE_VECTOR = 0x76;
constexpr int SECONDARY_IDE_VECTOR = 0x77;
constexpr uint16_t PIC_MASTER_MASK = 0x21;
constexpr uint16_t PIC_SLAVE_MASK = 0xA1;
constexpr uint16_t VIDEO_SEGMENT = 0xB800;
constexpr int COLUMNS = 80;

void print_state() {
    printf("vector 08 %08lX\n", static_cast<unsigned long>(getvect(TIMER_VECTOR)));
    printf("vector 76 %08lX\n", static_cast<unsigned long>(getvect(PRIMARY_IDE_VECTOR)));
    printf("vector 77 %08lX\n", static_cast<unsigned long>(getvect(SECONDARY_IDE_VECTOR)));
    printf("masks %02X %02X\n", inportb(PIC_MASTER_MASK), inportb(PIC_SLAVE_MASK));
}

void print_clock() {
    const int32_t start = clock();
    delay(1000);
    const int32_t after_second = clock();
    for (int i = 0; i < 5; ++i)
        delay(100);
    const int32_t after_pauses = clock();
    printf("start %ld\n", static_cast<long>(start));
    printf("one second ticks %ld\n", static_cast<long>(after_second - start));
    printf("five pauses ticks %ld\n", static_cast<long>(after_pauses - after_second));
    printf("seconds %.1f\n", static_cast<double>(after_pauses) / 18.2);
}

void set_bios_ticks(uint32_t ticks) {
    __asm__ volatile("movw %w0, %%fs\n\tmovl %1, %%fs:0x6C"
                     :
                     : "r"(static_cast<uint16_t>(0x40)), "r"(ticks)
                     : "memory");
}

// Moves the BIOS tick count as the BIOS does at midnight: from the day's
// last tick back to 0 and on. clock() must go on counting forward.
void run_midnight() {
    constexpr uint32_t TICKS_PER_DAY = 0x1800B0;
    set_bios_ticks(TICKS_PER_DAY - 1);
    const int32_t before = clock();
    set_bios_ticks(2);
    const int32_t after = clock();
    printf("ticks across midnight %ld\n", static_cast<long>(after - before));
}

// --- A handler on the timer interrupt ------------------------------------------

volatile uint32_t ticks_seen;
volatile uint32_t locals_wrong;
isr_t volatile saved_timer;

// The body checks that a pointer to its own local reads the local back: it
// does only when SS and DS are the same segment. The empty asm hides where
// the pointer points, so the read goes through DS.
PLATFORM_INTERRUPT_HANDLER(probe_timer) {
    volatile uint32_t local = ticks_seen + 1;
    volatile uint32_t *through_pointer = &local;
    __asm__("" : "+r"(through_pointer));
    if (*through_pointer != ticks_seen + 1)
        locals_wrong = locals_wrong + 1;
    ticks_seen = local;
    chain_interrupt(saved_timer);
}

void wait_for_ticks(uint32_t count) {
    while (ticks_seen < count) {
    }
}

// Waits with SS one paragraph below DS and SP 16 higher: the same memory,
// but a stack segment that is not ours, as while DOS or the BIOS runs.
void wait_for_ticks_on_foreign_stack(uint32_t count) {
    __asm__ volatile("movw %%ss, %%bx\n\t"
                     "movw %%bx, %%cx\n\t"
                     "decw %%cx\n\t"
                     "cli\n\t"
                     "movw %%cx, %%ss\n\t"
                     "addl $16, %%esp\n\t"
                     "sti\n"
                     "1:\n\t"
                     "cmpl %0, %1\n\t"
                     "jb 1b\n\t"
                     "cli\n\t"
                     "movw %%bx, %%ss\n\t"
                     "subl $16, %%esp\n\t"
                     "sti"
                     :
                     : "r"(count), "m"(ticks_seen)
                     : "ebx", "ecx", "memory", "cc");
}

void run_timer(bool foreign_stack) {
    const int32_t start = clock();
    saved_timer = getvect(TIMER_VECTOR);
    setvect(TIMER_VECTOR, isr_address(probe_timer));
    if (foreign_stack)
        wait_for_ticks_on_foreign_stack(18);
    else
        wait_for_ticks(18);
    setvect(TIMER_VECTOR, saved_timer);
    const int32_t elapsed = clock() - start;
    printf("handler ticks %lu\n", static_cast<unsigned long>(ticks_seen));
    printf("locals wrong %lu\n", static_cast<unsigned long>(locals_wrong));
    // The BIOS counted too: the interrupt was passed on.
    printf("clock advanced %s\n", elapsed >= 16 && elapsed <= 20 ? "yes" : "no");
    printf("vector restored %s\n", getvect(TIMER_VECTOR) == saved_timer ? "yes" : "no");
}

// --- Ctrl-C and critical errors ---------------------------------------------

void run_break() {
    // What DOS does on Ctrl-C; its own handler would end the program here.
    __asm__ volatile("int $0x23" : : : "memory", "cc");
    printf("after Ctrl-C still running\n");
    uint16_t answer = 0;
    __asm__ volatile("int $0x24" : "+a"(answer) : : "memory", "cc");
    printf("critical error answer %u\n", static_cast<unsigned>(answer & 0xFF));
    const isr_t ours = isr_address(reinterpret_cast<handler_entry>(&run_break));
    printf("critical error handler ours %s\n", getvect(0x24) >> 16 == ours >> 16 ? "yes" : "no");
}

// --- The screen -----------------------------------------------------------------

uint8_t cell_byte(int column, int row, int which) {
    const int offset = ((row - 1) * COLUMNS + (column - 1)) * 2 + which;
    return peekb(VIDEO_SEGMENT, static_cast<uint16_t>(offset));
}

// Row `row` as text (trailing blanks cut) and, under it, the attribute of
// every cell up to the last one that differs from the normal 07.
void print_row(int row) {
    int last_text = 0;
    int last_attribute = 0;
    for (int column = 1; column <= COLUMNS; ++column) {
        if (cell_byte(column, row, 0) != ' ')
            last_text = column;
        if (cell_byte(column, row, 1) != 0x07)
            last_attribute = column;
    }
    printf("row %d text |", row);
    for (int column = 1; column <= last_text; ++column)
        printf("%c", cell_byte(column, row, 0));
    printf("|\nrow %d attr ", row);
    for (int column = 1; column <= last_attribute; ++column)
        printf("%02X", cell_byte(column, row, 1));
    printf("\n");
}

void print_cursor(const char *when) {
    printf("cursor %s %d,%d\n", when, wherex(), wherey());
}

void run_screen() {
    clrscr();
    print_cursor("after clrscr");
    gotoxy(10, 3);
    textcolor(138); // light green, blinking
    cprintf("AB\nCD\r\nEF");
    print_cursor("after text");
    textcolor(4);
    gotoxy(79, 6);
    cprintf("wrap");
    print_cursor("after wrap");
    gotoxy(81, 1); // off the screen: ignored
    gotoxy(1, 26);
    print_cursor("after bad gotoxy");
    print_row(3);
    print_row(4);
    print_row(5);
    print_row(6);
    print_row(7);
    // The bottom row: a line end there moves every row up.
    gotoxy(1, 25);
    textcolor(10);
    cprintf("bottom\r\n");
    print_cursor("after scroll");
    print_row(24);
    print_row(25);
    print_row(2);
}

// --- Standard input and files ----------------------------------------------------

void run_words(unsigned size) {
    char word[32];
    if (size > sizeof word)
        size = sizeof word;
    while (scanf("%s", word, size) != EOF_INPUT)
        printf("word |%s|\n", word);
    printf("end of input\n");
}

void run_file(const char *name) {
    printf("open missing %d\n", open("NO_SUCH.FIL", OPEN_READ | OPEN_BINARY));
    const int handle = open(name, OPEN_READ | OPEN_BINARY);
    if (handle < 0) {
        printf("open %s failed\n", name);
        return;
    }
    char buffer[16];
    printf("length %lu\n", static_cast<unsigned long>(filelength(handle)));
    const int32_t got = read(handle, buffer, 5);
    buffer[got > 0 ? got : 0] = 0;
    printf("read %ld |%s|\n", static_cast<long>(got), buffer);
    // filelength leaves the position where it was.
    printf("length %lu\n", static_cast<unsigned long>(filelength(handle)));
    const int32_t next = read(handle, buffer, 3);
    buffer[next > 0 ? next : 0] = 0;
    printf("read %ld |%s|\n", static_cast<long>(next), buffer);
    printf("seek %ld\n", static_cast<long>(lseek(handle, 2, SEEK_FROM_START)));
    const int32_t again = read(handle, buffer, 15);
    buffer[again > 0 ? again : 0] = 0;
    printf("read %ld |%s|\n", static_cast<long>(again), buffer);
    printf("read at end %ld\n", static_cast<long>(read(handle, buffer, 4)));
    printf("close %d\n", close(handle));
}

// The image identification of the utility (bank search, identification
// block) on NAME as its own executable, then the checksum over the banks
// that the search found, read as the download reads them.
void run_image(const char *name) {
    cdrw::rfd = open(name, OPEN_READ | OPEN_BINARY);
    if (cdrw::rfd < 0) {
        printf("open %s failed\n", name);
        return;
    }
    cdrw::samefile = 1;
    cdrw::identify_image();
    printf("identification block at 0x%08lX: \"%s\" \"%s\"\n",
           static_cast<unsigned long>(cdrw::AGID_ptr), reinterpret_cast<char *>(cdrw::CHKSUM),
           reinterpret_cast<char *>(cdrw::AGID));
    uint16_t checksum = 0;
    for (int bank = 0; bank < cdrw::BANKS; ++bank) {
        const uint32_t size = bank == cdrw::BANKS - 1 ? cdrw::LAST_BANK_SIZE : cdrw::BANK_SIZE;
        printf("bank %d data at 0x%08lX\n", bank,
               static_cast<unsigned long>(cdrw::data_address[bank]));
        lseek(cdrw::rfd, static_cast<int32_t>(cdrw::data_address[bank]), SEEK_FROM_START);
        const int32_t got = read(cdrw::rfd, cdrw::receive_mem, size);
        if (got != static_cast<int32_t>(size))
            printf("bank %d read %ld bytes\n", bank, static_cast<long>(got));
        checksum = cdrw::cal_checksum(cdrw::receive_mem, static_cast<uint16_t>(size), checksum);
    }
    printf("checksum 0x%04X\n", checksum);
    close(cdrw::rfd);
}

// --- The machine as a run left it -------------------------------------------------

constexpr uint8_t DOS_CREATE = 0x3C;
constexpr uint16_t SCREEN_BYTES = 80 * 25 * 2;
constexpr uint8_t SLAVE_IDE_LINES = 0xC0; // IRQ 14 and 15

// What the console routines wrote never reaches standard output, so the
// screen goes to a file for the tier to read back: 4000 bytes of cells
// (character, attribute), vector 76h and 77h (offset, segment), the master
// and the slave mask. Exit status 3 when it was written whole.
int save_state(const char *name) {
    static uint8_t record[SCREEN_BYTES + 10];
    for (uint16_t i = 0; i < SCREEN_BYTES; ++i)
        record[i] = peekb(VIDEO_SEGMENT, i);
    const uint32_t vectors[2] = {getvect(PRIMARY_IDE_VECTOR), getvect(SECONDARY_IDE_VECTOR)};
    for (int v = 0; v < 2; ++v)
        for (int b = 0; b < 4; ++b)
            record[SCREEN_BYTES + v * 4 + b] = static_cast<uint8_t>(vectors[v] >> (8 * b));
    record[SCREEN_BYTES + 8] = inportb(PIC_MASTER_MASK);
    record[SCREEN_BYTES + 9] = inportb(PIC_SLAVE_MASK);
    dos::Registers r = dos::registers_for(DOS_CREATE);
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
    dos::interrupt(dos::INT_DOS, r);
    if (r.flags & dos::FLAG_CARRY)
        return 4;
    const uint16_t handle = r.ax;
    r = dos::registers_for(dos::DOS_WRITE);
    r.bx = handle;
    r.cx = sizeof record;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(record));
    dos::interrupt(dos::INT_DOS, r);
    const bool written = (r.flags & dos::FLAG_CARRY) == 0 && r.ax == sizeof record;
    r = dos::registers_for(dos::DOS_CLOSE);
    r.bx = handle;
    dos::interrupt(dos::INT_DOS, r);
    return written ? 3 : 4;
}

} // namespace

namespace cdrw {

int main(int argc, char *argv[]) {
    if (argc >= 2 && strcmp(argv[1], "STATE") == 0)
        print_state();
    else if (argc >= 2 && strcmp(argv[1], "CLOCK") == 0)
        print_clock();
    else if (argc >= 2 && strcmp(argv[1], "MIDNIGHT") == 0)
        run_midnight();
    else if (argc >= 2 && strcmp(argv[1], "TIMER") == 0)
        run_timer(false);
    else if (argc >= 2 && strcmp(argv[1], "STACKS") == 0)
        run_timer(true);
    else if (argc >= 2 && strcmp(argv[1], "BREAK") == 0)
        run_break();
    else if (argc >= 2 && strcmp(argv[1], "SCREEN") == 0)
        run_screen();
    else if (argc >= 3 && strcmp(argv[1], "WORDS") == 0)
        run_words(static_cast<unsigned>(atol(argv[2])));
    else if (argc >= 3 && strcmp(argv[1], "FILE") == 0)
        run_file(argv[2]);
    else if (argc >= 3 && strcmp(argv[1], "IMAGE") == 0)
        run_image(argv[2]);
    else if (argc >= 3 && strcmp(argv[1], "SAVE") == 0)
        exit(save_state(argv[2]));
    else if (argc >= 2 && strcmp(argv[1], "MASK") == 0)
        outportb(PIC_SLAVE_MASK, inportb(PIC_SLAVE_MASK) | SLAVE_IDE_LINES);
    else
        printf("probe: unknown request\n");
    exit(3);
}

} // namespace cdrw
