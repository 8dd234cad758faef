// The 80x25 text screen the console writes to, platform-independent.
//
// Cells are stored as the VGA text buffer holds them: one 16-bit cell per
// character, the character in the low byte and its attribute in the high
// byte, row after row. The platform supplies the cell array (the bare-metal
// build points it at the VGA buffer), so the model never owns memory.
// The cursor is counted from column 1 and row 1, as gotoxy counts it.
//
// Freestanding: no C library, no heap, no static constructor.
#pragma once

#include <stdint.h>

namespace platform {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_CELLS = SCREEN_COLUMNS * SCREEN_ROWS;
constexpr uint8_t NORMAL_ATTRIBUTE = 0x07; // light grey on black
constexpr int TAB_STOP = 8;

constexpr uint16_t make_cell(uint8_t character, uint8_t attribute) {
    return static_cast<uint16_t>(attribute << 8 | character);
}
constexpr uint8_t cell_character(uint16_t cell) {
    return static_cast<uint8_t>(cell);
}
constexpr uint8_t cell_attribute(uint16_t cell) {
    return static_cast<uint8_t>(cell >> 8);
}

constexpr uint16_t BLANK_CELL = make_cell(' ', NORMAL_ATTRIBUTE);

// How a line feed acts: standard output ends a line (column 1 of the next
// row), direct console output only moves down, keeping the column.
enum class LineFeed { ends_line, moves_down };

class Screen;

// What a renderer is told. Any hook may be null. Rows and columns count
// from 1; `screen` can be read (never written) from inside a hook.
struct ScreenRenderer {
    void *context;
    // The cursor is about to leave `row` by a line feed or a wrap, or by
    // gotoxy to another row or clrscr when the row holds text (a jump off a
    // row never written is no line of output); its cells are still as they
    // stand. A transcript writes the row here.
    void (*row_left)(void *context, const Screen &screen, int row);
    // Every row has moved up by one; the bottom row is blank.
    void (*scrolled)(void *context, const Screen &screen);
    // Cells first_column..last_column of `row` have new contents; clrscr
    // reports every row.
    void (*cells_changed)(void *context, const Screen &screen, int row, int first_column,
                          int last_column);
    // A console operation has finished with the cursor where it now stands:
    // the moment to place a hardware cursor or flush an output stream.
    void (*settled)(void *context, const Screen &screen);
};

class Screen {
  public:
    constexpr Screen() = default;

    // Takes the cell array (SCREEN_CELLS cells) and the renderer (may be
    // null); leaves cells and cursor as they are.
    void attach(uint16_t *cells, const ScreenRenderer *renderer);
    // Blanks every cell in the normal attribute and homes the cursor,
    // without telling the renderer: a fresh start.
    void reset();

    // clrscr: blanks in the normal attribute, cursor home.
    void clear();
    // Writes one character at the cursor; handles "\r", "\n", "\b", "\t"
    // and the bell, wraps at the last column, scrolls at the bottom.
    void write(char character, uint8_t attribute, LineFeed line_feed);
    // gotoxy: a place outside the screen is ignored.
    void move_to(int column, int row);
    // Tells the renderer that an operation is done.
    void settle();

    int column() const { return column_; }
    int row() const { return row_; }
    uint16_t cell(int column, int row) const;
    bool row_is_blank(int row) const;

  private:
    void line_feed();
    void leave_row();
    uint16_t *at(int column, int row) const {
        return cells_ + (row - 1) * SCREEN_COLUMNS + (column - 1);
    }

    uint16_t *cells_ = nullptr;
    const ScreenRenderer *renderer_ = nullptr;
    int column_ = 1;
    int row_ = 1;
};

} // namespace platform
