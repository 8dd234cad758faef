// The busy indicator on the screen model's cells.
#include "platform/platform.h"
#include "ports/common/console.h"
#include "ports/hosted/terminal_console_setup.h"
#include "shared/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

char character_at(int column, int row) {
    return static_cast<char>(
        platform::cell_character(platform::console_screen().cell(column, row)));
}

std::string row_text(int row) {
    std::string text;
    for (int column = 1; column <= platform::SCREEN_COLUMNS; ++column)
        text += character_at(column, row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

class BusyIndicatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::console_start(host::ConsoleSetup{});
        cdrw::xpos = cdrw::ypos = cdrw::nextstep = 0;
        // The first channel's header at the start of row 5: the cursor stands
        // at column 13.
        platform::printf("\n\n\n\nCheck IDE #%d", 1);
    }
};

TEST_F(BusyIndicatorTest, FirstCallDrawsBackslashBehindASpaceWhereTheCursorStood) {
    ASSERT_EQ(platform::wherex(), 13);
    cdrw::ShowStatics(1);
    EXPECT_EQ(character_at(13, 5), ' ');
    EXPECT_EQ(character_at(14, 5), '\\');
    EXPECT_EQ(cdrw::xpos, 13);
    EXPECT_EQ(cdrw::ypos, 5);
    EXPECT_EQ(cdrw::nextstep, 1);
    EXPECT_EQ(platform::wherex(), 15);
    EXPECT_EQ(platform::wherey(), 5);
}

TEST_F(BusyIndicatorTest, LaterCallsTurnTheCharacterInPlace) {
    cdrw::ShowStatics(1);
    for (char expected : {'|', '/', '-', '\\', '|'}) {
        cdrw::ShowStatics(0);
        EXPECT_EQ(character_at(14, 5), expected);
        EXPECT_EQ(row_text(5), std::string("Check IDE #1 ") + expected);
        EXPECT_EQ(platform::wherex(), 15);
    }
}

TEST_F(BusyIndicatorTest, AnyNonZeroFirsttimeStartsAgainAtTheNewPlace) {
    cdrw::ShowStatics(1);
    cdrw::ShowStatics(0);
    cdrw::ShowStatics(0); // '/' drawn; next would be '-'
    platform::printf("\nupgrading");
    cdrw::ShowStatics(7);
    EXPECT_EQ(character_at(11, 6), '\\');
    EXPECT_EQ(cdrw::xpos, 10);
    EXPECT_EQ(cdrw::ypos, 6);
    EXPECT_EQ(character_at(14, 5), '/'); // the old step's place is left alone
}

TEST_F(BusyIndicatorTest, OkReplacesTheIndicator) {
    cdrw::ShowStatics(1);
    cdrw::ShowStatics(0);
    platform::gotoxy(cdrw::xpos, cdrw::ypos);
    platform::printf(" ok.");
    EXPECT_EQ(row_text(5), "Check IDE #1 ok.");
    // A call that continues the step after " ok." redraws at the old place.
    cdrw::ShowStatics(0);
    EXPECT_EQ(row_text(5), "Check IDE #1 /k.");
}

} // namespace
