// The text screen model (see screen.h).
#include "ports/common/screen.h"

namespace platform {

// Keeps the cursor and edits the attached cells, telling the renderer of each change through
// whichever hooks are set. Characters enter through write, which stores a cell, reports it and
// then advances, wrapping into line_feed after the last column. A row is announced by leave_row
// while its text and row_ are still unchanged, so that call has to precede any blanking, scrolling
// or cursor move.
void Screen::attach(uint16_t *cells, const ScreenRenderer *renderer) {
    cells_ = cells;
    renderer_ = renderer;
}

void Screen::reset() {
    if (cells_ == nullptr)
        return;
    for (int i = 0; i < SCREEN_CELLS; ++i)
        cells_[i] = BLANK_CELL;
    column_ = 1;
    row_ = 1;
}

void Screen::clear() {
    // Must come before reset, which wipes the text that the hook reads.
    if (!row_is_blank(row_))
        leave_row();
    reset();
    if (renderer_ != nullptr && renderer_->cells_changed != nullptr) {
        for (int row = 1; row <= SCREEN_ROWS; ++row)
            renderer_->cells_changed(renderer_->context, *this, row, 1, SCREEN_COLUMNS);
    }
}

void Screen::write(char character, uint8_t attribute, LineFeed line_feed_kind) {
    switch (character) {
    case '\r':
        column_ = 1;
        return;
    case '\n':
        if (line_feed_kind == LineFeed::ends_line)
            column_ = 1;
        line_feed();
        return;
    case '\b':
        if (column_ > 1)
            --column_;
        return;
    case '\a':
        return;
    case '\t':
        // Always writes at least one space: from column 1 the cursor goes to 9. From column 73 it
        // wraps to column 1, itself a stop, so the loop ends there.
        do {
            write(' ', attribute, line_feed_kind);
        } while ((column_ - 1) % TAB_STOP != 0);
        return;
    default:
        break;
    }
    if (cells_ == nullptr)
        return; // no screen attached yet: nothing to show the text on
    *at(column_, row_) = make_cell(static_cast<uint8_t>(character), attribute);
    if (renderer_ != nullptr && renderer_->cells_changed != nullptr)
        renderer_->cells_changed(renderer_->context, *this, row_, column_, column_);
    if (++column_ > SCREEN_COLUMNS) {
        column_ = 1;
        line_feed();
    }
}

void Screen::move_to(int column, int row) {
    if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS)
        return;
    // Moving within the same row does not report it, so a line redrawn in place is not announced
    // each time.
    if (row != row_ && !row_is_blank(row_))
        leave_row();
    column_ = column;
    row_ = row;
}

void Screen::settle() {
    if (renderer_ != nullptr && renderer_->settled != nullptr)
        renderer_->settled(renderer_->context, *this);
}

uint16_t Screen::cell(int column, int row) const {
    return cells_ == nullptr ? BLANK_CELL : *at(column, row);
}

bool Screen::row_is_blank(int row) const {
    if (cells_ == nullptr)
        return true;
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
        // A zero character counts as blank too, and the attribute is ignored.
        const uint8_t c = cell_character(*at(column, row));
        if (c != ' ' && c != '\0')
            return false;
    }
    return true;
}

void Screen::line_feed() {
    leave_row();
    if (row_ < SCREEN_ROWS) {
        ++row_;
        return;
    }
    if (cells_ == nullptr)
        return;
    // Copies upward in ascending order, so each source cell is read before it is overwritten; row_
    // stays at the bottom.
    for (int i = 0; i < SCREEN_CELLS - SCREEN_COLUMNS; ++i)
        cells_[i] = cells_[i + SCREEN_COLUMNS];
    for (int i = SCREEN_CELLS - SCREEN_COLUMNS; i < SCREEN_CELLS; ++i)
        cells_[i] = BLANK_CELL;
    if (renderer_ != nullptr && renderer_->scrolled != nullptr)
        renderer_->scrolled(renderer_->context, *this);
}

void Screen::leave_row() {
    if (renderer_ != nullptr && renderer_->row_left != nullptr)
        renderer_->row_left(renderer_->context, *this, row_);
}

} // namespace platform
