// The console for DOS: printf through DOS to standard output, so that it
// can be redirected; cprintf and the cursor through the BIOS, straight to
// the screen, as the DOS console library does; scanf from standard input.
#include "platform/platform.h"
#include "ports/common/format.h"
#include "ports/common/word_reader.h"
#include "ports/dos/dos_runtime.h"

namespace platform {

using namespace dos;

namespace {

constexpr uint8_t NORMAL_ATTRIBUTE = 0x07; // light grey on black
// The text attribute byte: bits 0-3 foreground, 4-6 background, 7 blink.
constexpr uint8_t BACKGROUND_BITS = 0x70;
constexpr uint8_t FOREGROUND_AND_BLINK_BITS = 0x8F;
constexpr uint8_t DEFAULT_COLUMNS = 80;
constexpr uint8_t DEFAULT_LAST_ROW = 24;
constexpr char END_OF_FILE_MARK = 0x1A; // Ctrl-Z ends text input on DOS

uint8_t text_attribute = NORMAL_ATTRIBUTE;

// --- Standard output --------------------------------------------------------

// printf collects its text here and hands it to DOS once per call or when
// full; on the console that is as good as unbuffered.
struct OutputBuffer {
    char bytes[128];
    uint16_t used;
};

void flush(OutputBuffer &buffer) {
    if (buffer.used == 0)
        return;
    Registers r = registers_for(DOS_WRITE);
    r.bx = STDOUT_HANDLE;
    r.cx = buffer.used;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(buffer.bytes));
    interrupt(INT_DOS, r);
    buffer.used = 0;
}

void put(OutputBuffer &buffer, char c) {
    if (buffer.used == sizeof buffer.bytes)
        flush(buffer);
    buffer.bytes[buffer.used++] = c;
}

// Standard output is a text stream: a line end goes out as CR LF.
void standard_output(void *context, char c) {
    OutputBuffer &buffer = *static_cast<OutputBuffer *>(context);
    if (c == '\n')
        put(buffer, '\r');
    put(buffer, c);
}

// --- The screen through the BIOS ----------------------------------------------

struct Cursor {
    uint8_t column; // from 0
    uint8_t row;    // from 0
};

uint8_t active_page() {
    return far_read8(BIOS_DATA_SEGMENT, BIOS_ACTIVE_PAGE);
}

// The mode's size as the BIOS keeps it; the byte of the last row exists
// from the EGA on, and reads 0 before.
uint8_t screen_columns() {
    const uint16_t columns = far_read16(BIOS_DATA_SEGMENT, BIOS_SCREEN_COLUMNS);
    return columns == 0 || columns > 255 ? DEFAULT_COLUMNS : static_cast<uint8_t>(columns);
}

uint8_t screen_last_row() {
    const uint8_t row = far_read8(BIOS_DATA_SEGMENT, BIOS_SCREEN_LAST_ROW);
    return row == 0 ? DEFAULT_LAST_ROW : row;
}

Cursor read_cursor() {
    Registers r = registers_for(VIDEO_GET_CURSOR);
    r.bx = static_cast<uint16_t>(active_page() << 8);
    interrupt(INT_VIDEO, r);
    return Cursor{low(r.dx), high(r.dx)};
}

void place_cursor(Cursor cursor) {
    Registers r = registers_for(VIDEO_SET_CURSOR);
    r.bx = static_cast<uint16_t>(active_page() << 8);
    r.dx = static_cast<uint16_t>(cursor.row << 8 | cursor.column);
    interrupt(INT_VIDEO, r);
}

// Moves rows first_row..last_row up by `lines` (0: blanks them all).
void scroll_up(uint8_t lines, uint8_t first_row, uint8_t last_row) {
    Registers r = registers_for(VIDEO_SCROLL_UP, lines);
    r.bx = static_cast<uint16_t>(NORMAL_ATTRIBUTE << 8);
    r.cx = static_cast<uint16_t>(first_row << 8);
    r.dx = static_cast<uint16_t>(last_row << 8 | (screen_columns() - 1));
    interrupt(INT_VIDEO, r);
}

void write_cell(Cursor cursor, char c, uint8_t attribute) {
    place_cursor(cursor);
    Registers r = registers_for(VIDEO_WRITE_CELL, static_cast<uint8_t>(c));
    r.bx = static_cast<uint16_t>(active_page() << 8 | attribute);
    r.cx = 1;
    interrupt(INT_VIDEO, r);
}

void beep() {
    Registers r = registers_for(VIDEO_TELETYPE, '\a');
    r.bx = static_cast<uint16_t>(active_page() << 8);
    interrupt(INT_VIDEO, r);
}

void line_feed(Cursor &cursor) {
    const uint8_t last_row = screen_last_row();
    if (cursor.row < last_row) {
        cursor.row += 1;
        return;
    }
    scroll_up(1, 0, last_row);
}

// cprintf writes here: "\n" only moves down, "\r" only returns, the text
// wraps at the right edge and the screen scrolls at the bottom.
void direct_output(void *context, char c) {
    Cursor &cursor = *static_cast<Cursor *>(context);
    switch (c) {
    case '\r':
        cursor.column = 0;
        return;
    case '\n':
        line_feed(cursor);
        return;
    case '\a':
        beep();
        return;
    case '\b':
        if (cursor.column > 0)
            cursor.column -= 1;
        return;
    default:
        break;
    }
    write_cell(cursor, c, text_attribute);
    cursor.column += 1;
    if (cursor.column >= screen_columns()) {
        cursor.column = 0;
        line_feed(cursor);
    }
}

// --- Standard input ---------------------------------------------------------

// One character read ahead: the white space that ends a word stays unread
// for the next scanf, as with the C library. The end of input is asked for
// again at the next read.
bool input_pending;
int pending_input;

int peek_input(void *) {
    if (input_pending)
        return pending_input;
    char c = 0;
    Registers r = registers_for(DOS_READ);
    r.bx = STDIN_HANDLE;
    r.cx = 1;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&c));
    interrupt(INT_DOS, r);
    if ((r.flags & FLAG_CARRY) != 0 || r.ax == 0 || c == END_OF_FILE_MARK)
        return EOF_INPUT;
    pending_input = static_cast<unsigned char>(c);
    input_pending = true;
    return pending_input;
}

void take_input(void *) {
    input_pending = false;
}

} // namespace

void clrscr() {
    scroll_up(0, 0, screen_last_row());
    place_cursor(Cursor{0, 0});
}

int printf(const char *format, ...) {
    OutputBuffer buffer;
    buffer.used = 0;
    va_list args;
    va_start(args, format);
    const int count = vformat(standard_output, &buffer, format, args);
    va_end(args);
    flush(buffer);
    return count;
}

int cprintf(const char *format, ...) {
    Cursor cursor = read_cursor();
    va_list args;
    va_start(args, format);
    const int count = vformat(direct_output, &cursor, format, args);
    va_end(args);
    place_cursor(cursor);
    return count;
}

// As the DOS console library does: the background stays, the colour and the
// blink bit are replaced.
void textcolor(int attribute) {
    text_attribute = static_cast<uint8_t>((text_attribute & BACKGROUND_BITS) |
                                          (attribute & FOREGROUND_AND_BLINK_BITS));
}

// A place outside the screen is ignored.
void gotoxy(int column, int row) {
    if (column < 1 || column > screen_columns() || row < 1 || row > screen_last_row() + 1)
        return;
    place_cursor(Cursor{static_cast<uint8_t>(column - 1), static_cast<uint8_t>(row - 1)});
}

int wherex() {
    return read_cursor().column + 1;
}

int wherey() {
    return read_cursor().row + 1;
}

int scanf(const char *format, char *word, unsigned word_size) {
    return read_word(format, WordSource{peek_input, take_input, nullptr}, word, word_size);
}

} // namespace platform
