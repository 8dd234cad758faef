// The console on the machine: the screen model's cells are the VGA text
// buffer, the hardware cursor follows the model's, and COM1 carries the same
// plain transcript as the host's (each row as it stands when the cursor
// leaves it, trailing blanks trimmed). Input is one word from COM1 or the
// PS/2 keyboard, whichever types it, echoed on the screen.
#include "ports/common/console.h"
#include "platform/platform.h"
#include "ports/common/screen.h"
#include "ports/common/word_reader.h"
#include "ports/pc/pc_cpu.h"
#include "ports/pc/pc_hardware.h"

namespace pc {
namespace {

void serial_put(char c) {
    while ((inb(COM1 + UART_LSR) & UART_LSR_THR_EMPTY) == 0) {
    }
    outb(COM1 + UART_DATA, static_cast<uint8_t>(c));
}

void serial_line(const char *text) {
    for (; *text != '\0'; ++text)
        serial_put(*text);
    serial_put('\r');
    serial_put('\n');
}

int serial_take() {
    if ((inb(COM1 + UART_LSR) & UART_LSR_DATA_READY) == 0)
        return -1;
    return inb(COM1 + UART_DATA);
}

void setup_serial() {
    outb(COM1 + UART_IER, 0); // polled: IRQ 4 stays unused
    outb(COM1 + UART_LCR, UART_LCR_DLAB);
    outb(COM1 + UART_DATA, static_cast<uint8_t>(UART_DIVISOR_115200));
    outb(COM1 + UART_IER, static_cast<uint8_t>(UART_DIVISOR_115200 >> 8));
    outb(COM1 + UART_LCR, UART_LCR_8N1);
    outb(COM1 + UART_FCR, UART_FCR_ENABLE_CLEAR);
    outb(COM1 + UART_MCR, UART_MCR_DTR_RTS);
}

void write_row_to_serial(const platform::Screen &screen, int row) {
    int last = platform::SCREEN_COLUMNS;
    while (last > 0) {
        const uint8_t c = platform::cell_character(screen.cell(last, row));
        if (c != ' ' && c != '\0')
            break;
        --last;
    }
    for (int column = 1; column <= last; ++column) {
        const char c = static_cast<char>(platform::cell_character(screen.cell(column, row)));
        serial_put(c == '\0' ? ' ' : c);
    }
    serial_put('\r');
    serial_put('\n');
}

void transcript_row_left(void *, const platform::Screen &screen, int row) {
    write_row_to_serial(screen, row);
}

void place_hardware_cursor(void *, const platform::Screen &screen) {
    const unsigned position =
        static_cast<unsigned>((screen.row() - 1) * platform::SCREEN_COLUMNS + screen.column() - 1);
    outb(CRTC_INDEX, CRTC_CURSOR_HIGH);
    outb(CRTC_DATA, static_cast<uint8_t>(position >> 8));
    outb(CRTC_INDEX, CRTC_CURSOR_LOW);
    outb(CRTC_DATA, static_cast<uint8_t>(position));
}

const platform::ScreenRenderer machine_renderer = {
    nullptr, transcript_row_left, nullptr, nullptr, place_hardware_cursor,
};

uint16_t *vga_cells() {
    return reinterpret_cast<uint16_t *>(VGA_TEXT_BUFFER);
}

} // namespace

void console_setup() {
    setup_serial();
    outb(CRTC_INDEX, CRTC_CURSOR_START);
    outb(CRTC_DATA, CURSOR_FIRST_SCAN_LINE);
    outb(CRTC_INDEX, CRTC_CURSOR_END);
    outb(CRTC_DATA, CURSOR_LAST_SCAN_LINE);
    platform::console_attach(vga_cells(), &machine_renderer);
    platform::console_reset();
    place_hardware_cursor(nullptr, platform::console_screen());
}

// The row the cursor stands in has not been left: the transcript gets it
// as it stands.
void console_flush() {
    const platform::Screen &screen = platform::console_screen();
    if (!screen.row_is_blank(screen.row()))
        write_row_to_serial(screen, screen.row());
}

void emergency_message(const char *text) {
    serial_line(text);
    // The bottom row, in white on red, whatever the screen holds.
    constexpr uint8_t ALARM_ATTRIBUTE = 0x4F;
    uint16_t *row = vga_cells() + (platform::SCREEN_ROWS - 1) * platform::SCREEN_COLUMNS;
    int column = 0;
    for (; column < platform::SCREEN_COLUMNS && text[column] != '\0'; ++column)
        row[column] = platform::make_cell(static_cast<uint8_t>(text[column]), ALARM_ATTRIBUTE);
    for (; column < platform::SCREEN_COLUMNS; ++column)
        row[column] = platform::make_cell(' ', ALARM_ATTRIBUTE);
}

// The next typed character from either source; -1 when none is waiting.
static int input_take() {
    const int c = serial_take();
    return c >= 0 ? c : keyboard_take();
}

} // namespace pc

namespace platform {

namespace {

constexpr int CTRL_D = 0x04;
constexpr int CTRL_Z = 0x1A; // DOS's end of input
constexpr int BACKSPACE = '\b';
constexpr int DELETE = 0x7F;

// Input arrives a line at a time, as DOS delivers it: typed characters are
// echoed, Backspace takes one back, Enter ends the line on the screen. What
// a word leaves of the line is read by the next call.
constexpr unsigned LINE_SIZE = 128;
char line[LINE_SIZE];
unsigned line_length;
unsigned line_position;
bool line_ended;  // by Enter, which the reader has yet to take as '\n'
bool line_at_end; // end of input typed
bool last_was_cr;

int next_input() {
    for (;;) {
        const int c = pc::input_take();
        if (c >= 0)
            return c;
        __asm__ volatile("pause");
    }
}

void echo(char c) {
    console_echo(&c, 1);
}

void read_line() {
    line_length = 0;
    line_position = 0;
    for (;;) {
        const int c = next_input();
        const bool cr_lf = last_was_cr && c == '\n';
        last_was_cr = c == '\r';
        if (cr_lf)
            continue;
        if (c == '\r' || c == '\n') {
            echo('\n');
            line_ended = true;
            return;
        }
        if (c == CTRL_Z || c == CTRL_D) {
            // What was typed ahead of it still counts.
            line_at_end = true;
            if (line_length > 0)
                echo('\n');
            return;
        }
        if (c == BACKSPACE || c == DELETE) {
            if (line_length > 0) {
                --line_length;
                echo('\b');
                echo(' ');
                echo('\b');
            }
            continue;
        }
        if (c < ' ' && c != '\t')
            continue;
        if (line_length + 1 < LINE_SIZE) {
            line[line_length++] = static_cast<char>(c);
            echo(static_cast<char>(c));
        }
    }
}

// The line's characters, then its Enter as '\n'; the next line is read only
// when the reader asks past them.
int peek_input(void *) {
    for (;;) {
        if (line_position < line_length)
            return static_cast<unsigned char>(line[line_position]);
        if (line_ended)
            return '\n';
        if (line_at_end)
            return EOF_INPUT;
        read_line();
    }
}

void take_input(void *) {
    if (line_position < line_length)
        ++line_position;
    else
        line_ended = false;
}

} // namespace

int scanf(const char *format, char *word, unsigned word_size) {
    return read_word(format, WordSource{peek_input, take_input, nullptr}, word, word_size);
}

} // namespace platform
