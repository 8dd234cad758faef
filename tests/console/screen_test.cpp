// The screen model through the console operations: where text lands, in
// which attribute, and what a renderer is told.
#include "platform/platform.h"
#include "ports/common/console.h"
#include "ports/hosted/terminal_console_setup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::cell_attribute;
using platform::cell_character;
using platform::console_screen;

// Records what the renderer hook reports, as text a test can compare.
struct Recorder {
    std::vector<std::string> events;
    // The hooks are plain static functions, so the recorder's own address travels along as their
    // context. A copied recorder would still report into the original. The two null entries are
    // hooks these tests do not record.
    platform::ScreenRenderer hooks{this, row_left, scrolled, nullptr, nullptr};

    // Columns count from 1. For a blank row find_last_not_of gives npos, and adding 1 wraps to 0,
    // so the result is empty.
    static std::string text_of(const platform::Screen &screen, int row) {
        std::string text;
        for (int column = 1; column <= platform::SCREEN_COLUMNS; ++column)
            text += static_cast<char>(cell_character(screen.cell(column, row)));
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    // The text is taken during the call, so the event keeps the row as it was then, whatever is
    // printed there later.
    static void row_left(void *context, const platform::Screen &screen, int row) {
        static_cast<Recorder *>(context)->events.push_back("left " + std::to_string(row) + " [" +
                                                           text_of(screen, row) + "]");
    }
    static void scrolled(void *context, const platform::Screen &) {
        static_cast<Recorder *>(context)->events.push_back("scrolled");
    }
};

// Each test starts from a default console setup and reads the result back through the screen model
// and the cursor position.
class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override { host::console_start(host::ConsoleSetup{}); }
    // Back to the host's own cells, away from any test's recorder.
    void TearDown() override { host::console_start(host::ConsoleSetup{}); }

    static std::string row_text(int row) { return Recorder::text_of(console_screen(), row); }
    static uint8_t attribute_at(int column, int row) {
        return cell_attribute(console_screen().cell(column, row));
    }
    static void expect_cursor(int column, int row) {
        EXPECT_EQ(platform::wherex(), column);
        EXPECT_EQ(platform::wherey(), row);
    }

    // Cells for the test that attaches its own recorder. They are static so that they outlast the
    // test object that handed them to the console.
    static uint16_t cells_[platform::SCREEN_CELLS];
};

uint16_t ScreenTest::cells_[platform::SCREEN_CELLS];

TEST_F(ScreenTest, PrintfEndsLinesWhileCprintfOnlyMovesDown) {
    platform::printf("ab\ncd");
    EXPECT_EQ(row_text(1), "ab");
    EXPECT_EQ(row_text(2), "cd");
    expect_cursor(3, 2);

    // "ef" ends with the cursor at column 5. The bare line feed keeps that column, so "gh" lands
    // in columns 5 and 6 of row 3.
    platform::cprintf("ef\ngh");
    EXPECT_EQ(row_text(2), "cdef");
    EXPECT_EQ(row_text(3), "    gh");
    expect_cursor(7, 3);

    // The carriage return goes back to column 1 of the same row, and "ij" replaces only the two
    // cells it covers.
    platform::cprintf("\rij");
    EXPECT_EQ(row_text(3), "ij  gh");
    expect_cursor(3, 3);
}

TEST_F(ScreenTest, ConsoleLineEndsInBothOrders) {
    struct Case {
        const char *text;
        int column, row;
    };
    // After "abc" the cursor is at column 4. '\r' alone resets the column and '\n' alone the row,
    // so only the pairs, in either order, reach column 1 of row 2.
    const Case cases[] = {{"abc\r\n", 1, 2}, {"abc\n\r", 1, 2}, {"abc\r", 1, 1}, {"abc\n", 4, 2}};
    for (const Case &c : cases) {
        platform::console_reset();
        platform::cprintf("%s", c.text);
        EXPECT_EQ(row_text(1), "abc") << c.text;
        expect_cursor(c.column, c.row);
    }
    // printf's own "\r\n" is one line end, not two.
    platform::console_reset();
    platform::printf("a\r\nb");
    EXPECT_EQ(row_text(2), "b");
}

TEST_F(ScreenTest, AttributesFollowTextcolorOnlyForConsoleOutput) {
    platform::textcolor(138); // light green, blinking
    platform::cprintf("W");
    // printf ignores the colour set above, but does not reset it for cprintf either.
    platform::printf("p");
    platform::textcolor(4);
    platform::cprintf("R");
    platform::textcolor(10);
    platform::cprintf("G");
    EXPECT_EQ(row_text(1), "WpRG");
    EXPECT_EQ(attribute_at(1, 1), 0x8A);
    EXPECT_EQ(attribute_at(2, 1), platform::NORMAL_ATTRIBUTE);
    EXPECT_EQ(attribute_at(3, 1), 0x04);
    EXPECT_EQ(attribute_at(4, 1), 0x0A); // the blink bit went with the new colour
    EXPECT_EQ(attribute_at(5, 1), platform::NORMAL_ATTRIBUTE);

    // Line controls write no cells, so they leave no attribute behind.
    platform::textcolor(4);
    platform::cprintf("\r\n");
    EXPECT_EQ(attribute_at(1, 2), platform::NORMAL_ATTRIBUTE);
}

TEST_F(ScreenTest, TextWrapsAtTheLastColumn) {
    const std::string eighty(80, 'x');
    platform::printf("%s", eighty.c_str());
    expect_cursor(1, 2); // the cursor wraps at once, as the PC's teletype does
    platform::printf("yz");
    EXPECT_EQ(row_text(1), eighty);
    EXPECT_EQ(row_text(2), "yz");

    // Two cells are left on the row: 'a' and 'b' fill columns 79 and 80, and 'c' goes to the start
    // of row 4.
    platform::gotoxy(79, 3);
    platform::cprintf("abc");
    EXPECT_EQ(row_text(3), std::string(78, ' ') + "ab");
    EXPECT_EQ(row_text(4), "c");
    expect_cursor(2, 4);
}

TEST_F(ScreenTest, TheScreenScrollsAtTheBottom) {
    for (int i = 1; i <= 26; ++i)
        platform::printf("line %d\n", i);
    EXPECT_EQ(row_text(1), "line 3");
    EXPECT_EQ(row_text(24), "line 26");
    EXPECT_EQ(row_text(25), "");
    expect_cursor(1, 25);

    // Console output scrolls too, keeping its column; wrapping in the
    // bottom right corner scrolls as well.
    platform::textcolor(4);
    // The line feed on row 25 moves "ab" up to row 24, and the cursor stays at column 3, where
    // "cd" follows.
    platform::cprintf("ab\ncd");
    EXPECT_EQ(row_text(24), "ab");
    EXPECT_EQ(row_text(25), "  cd");
    EXPECT_EQ(attribute_at(3, 25), 0x04);
    platform::gotoxy(80, 25);
    platform::printf("Z");
    EXPECT_EQ(row_text(23), "ab");
    // 'Z' was written at column 80 before the scroll and moved up with its row: 4 + 75 cells stand
    // in front of it.
    EXPECT_EQ(row_text(24), "  cd" + std::string(75, ' ') + "Z");
    EXPECT_EQ(row_text(25), "");
    // The row scrolled in is blank in the normal attribute, although the text colour is still 4.
    EXPECT_EQ(attribute_at(80, 25), platform::NORMAL_ATTRIBUTE);
    expect_cursor(1, 25);
}

TEST_F(ScreenTest, GotoxyCountsFromOneAndIgnoresPlacesOffTheScreen) {
    platform::gotoxy(13, 5);
    expect_cursor(13, 5);
    platform::printf("X");
    EXPECT_EQ(cell_character(console_screen().cell(13, 5)), 'X');
    expect_cursor(14, 5);

    // Zero, negative and too large values, in one coordinate or both. Such a call is dropped whole
    // and not clamped to the edge, so the cursor stays at (14, 5).
    const int outside[][2] = {{0, 1}, {1, 0}, {81, 1}, {1, 26}, {-1, -1}, {100, 100}};
    for (const auto &place : outside) {
        platform::gotoxy(place[0], place[1]);
        expect_cursor(14, 5);
    }
    // The last cell is a valid place, and moving there does not scroll; only writing to it does.
    platform::gotoxy(80, 25);
    expect_cursor(80, 25);
}

TEST_F(ScreenTest, ClrscrBlanksInTheNormalAttributeAndHomesTheCursor) {
    platform::textcolor(0x1C);
    platform::gotoxy(40, 12);
    platform::cprintf("coloured");
    platform::clrscr();
    expect_cursor(1, 1);
    for (int row = 1; row <= platform::SCREEN_ROWS; ++row)
        for (int column = 1; column <= platform::SCREEN_COLUMNS; ++column)
            ASSERT_EQ(console_screen().cell(column, row), platform::BLANK_CELL)
                << "column " << column << " row " << row;
    // The text attribute survives clrscr, as the console library keeps it.
    platform::cprintf("a");
    // Of 0x1C only the colour 0x0C is left: bit 0x10 is dropped, whereas the blink bit 0x80 would
    // be kept.
    EXPECT_EQ(attribute_at(1, 1), 0x0C);
}

TEST_F(ScreenTest, ControlCharactersMoveTheCursorWithoutWritingCells) {
    // The backspace returns to column 3, where 'X' replaces 'c'. The tab goes from column 4 to
    // column 9 for 'Y', and the bell moves nothing.
    platform::printf("abc\bX\tY\a");
    EXPECT_EQ(row_text(1), "abX     Y");
    expect_cursor(10, 1);
    // Nine backspaces reach column 1 from column 10; the other three have no effect.
    platform::printf("\b\b\b\b\b\b\b\b\b\b\b\b");
    expect_cursor(1, 1);
}

TEST_F(ScreenTest, RendererIsToldWhenTheCursorLeavesARowAndWhenTheScreenScrolls) {
    Recorder recorder;
    platform::console_attach(cells_, &recorder.hooks);
    // Neither reset may leave an event, since the expected list begins with "one".
    platform::console_reset();
    platform::console_reset();
    platform::printf("one\ntwo");
    platform::gotoxy(1, 2); // same row: not a leave
    platform::printf("TWO");
    platform::gotoxy(5, 10);
    // From column 5 there is room for 76 dashes. The wrap leaves row 10, and clrscr then leaves
    // row 11 with the other 4.
    platform::printf("%s", std::string(80, '-').c_str());
    platform::clrscr();
    platform::clrscr(); // a blank row is not reported again
    // Leaves row 1, which clrscr has blanked, and adds no event.
    platform::gotoxy(1, 3);
    EXPECT_EQ(
        recorder.events,
        (std::vector<std::string>{"left 1 [one]", "left 2 [TWO]",
                                  "left 10 [    " + std::string(76, '-') + "]", "left 11 [----]"}));

    recorder.events.clear();
    platform::gotoxy(1, 25);
    platform::printf("last\nnext");
    // The row is reported before the scroll, while it still has number 25 and its text; afterwards
    // the same text stands on row 24.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"left 25 [last]", "scrolled"}));
    EXPECT_EQ(row_text(24), "last");
}

} // namespace
