// The host's renderers, screen file and scanf, run in-process.
#include "platform/platform.h"
#include "ports/common/console.h"
#include "ports/hosted/terminal_console.h"
#include "ports/hosted/terminal_console_setup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The flush hands buffered output to the file and, with the rewind, lets a stream that was being
// written be read from its start. The character is held in an int so that a byte of 0xFF is not
// taken for EOF. The file position is left at the end.
std::string contents_of(std::FILE *file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::getc(file); c != EOF; c = std::getc(file))
        text += static_cast<char>(c);
    return text;
}

// A final line end adds no empty line, while empty lines in between are kept: "a\n\nb\n" gives
// "a", "" and "b". The line counts in the tests rest on this.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The fixture owns the temporary files that a test lends to the console as input or output, so no
// test closes them itself.
class HostConsoleTest : public ::testing::Test {
  protected:
    // The console gets a default setup before the files are closed, so it is not left set up with
    // streams that are already closed.
    void TearDown() override {
        host::console_start(host::ConsoleSetup{});
        for (std::FILE *file : files_)
            std::fclose(file);
    }
    // The file opens for both writing and reading, and vanishes when TearDown closes it.
    std::FILE *temporary() {
        files_.push_back(std::tmpfile());
        return files_.back();
    }
    // Rewinding after the write makes scanf start at the first character. The text is written as a
    // C string, so it would end at an embedded NUL.
    std::FILE *input(const std::string &text) {
        std::FILE *file = temporary();
        std::fputs(text.c_str(), file);
        std::rewind(file);
        return file;
    }

    std::vector<std::FILE *> files_;
};

// What a discovery and a failed download put on the screen, in short.
void run_sample_session() {
    platform::clrscr();
    platform::printf("%s\n", "CDRW Firmware Upgrade program (V5.0)");
    platform::printf("Detecting CDRW drives (Check 2 IDE cables, 4 ports)");
    platform::printf("\nCheck IDE #%d", 1);
    // "Check IDE #1" fills columns 1 to 12 of row 3, so x is 13 and y is 3. The indicator and then
    // " ok." are all drawn from that place, each over the one before.
    const int x = platform::wherex();
    const int y = platform::wherey();
    platform::printf(" %c", '\\');
    platform::gotoxy(x, y);
    platform::printf(" %c", '|');
    platform::gotoxy(x, y);
    platform::printf(" ok.");
    platform::printf("\nCheck IDE #%d", 2);
    // The second header has the same length and stands one row lower, so the saved column still
    // fits.
    platform::gotoxy(x, y + 1);
    platform::printf(" ok.\n");
    platform::textcolor(4);
    // The cursor is already at the start of row 5, so this leaves row 5 empty and puts the red
    // message on row 6.
    platform::cprintf("\r\n");
    platform::cprintf("New firmware upgrade fail.\r\n");
    platform::printf("model %c%c\n", 0x1B, 0x01); // drive data must not reach the terminal raw
    platform::printf("Open file: %s error", "X.BIN");
}

TEST_F(HostConsoleTest, TranscriptHoldsEachRowAsTheCursorLeftIt) {
    std::FILE *out = temporary();
    host::ConsoleSetup setup;
    setup.output = out;
    host::console_start(setup);
    run_sample_session();
    host::console_finish();
    host::console_finish(); // a second finish adds nothing
    // The backslash and bar are missing because they were overwritten before the cursor left their
    // row. Both control codes of the model line show as '?', and the last row gets a line end
    // although the session printed none.
    EXPECT_EQ(contents_of(out), "CDRW Firmware Upgrade program (V5.0)\n"
                                "Detecting CDRW drives (Check 2 IDE cables, 4 ports)\n"
                                "Check IDE #1 ok.\n"
                                "Check IDE #2 ok.\n"
                                "\n"
                                "New firmware upgrade fail.\n"
                                "model ??\n"
                                "Open file: X.BIN error\n");
}

// The output is longer than the 25 rows of the screen, so the early rows can only come from what
// was written before they scrolled away.
TEST_F(HostConsoleTest, TranscriptKeepsWrappedAndScrolledRows) {
    std::FILE *out = temporary();
    host::ConsoleSetup setup;
    setup.output = out;
    host::console_start(setup);
    for (int i = 1; i <= 30; ++i)
        platform::printf("row %d\n", i);
    platform::printf("%s", std::string(85, 'w').c_str());
    host::console_finish();
    const std::vector<std::string> lines = lines_of(contents_of(out));
    // 30 numbered rows, one full row of 80 and the 5 characters that wrapped make 32 lines; the
    // wrap itself counts as a line end.
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0], "row 1");
    EXPECT_EQ(lines[29], "row 30");
    EXPECT_EQ(lines[30], std::string(80, 'w'));
    EXPECT_EQ(lines[31], "wwwww");
}

TEST_F(HostConsoleTest, ScreenFileHoldsTextRowsThenAttributeRows) {
    const std::string path = ::testing::TempDir() + "cdrw_screen_file_test.txt";
    host::ConsoleSetup setup;
    setup.screen_file = path;
    host::console_start(setup);
    run_sample_session();
    platform::textcolor(138);
    // The sample session ends at column 22 of row 8, so these three cells are columns 23 to 25.
    // The two blanks vanish from the trimmed text row but still show in the attribute row.
    platform::cprintf("!  ");
    host::console_finish();

    std::ifstream file(path);
    std::stringstream read;
    read << file.rdbuf();
    EXPECT_EQ(read.str(), host::screen_file_text(platform::console_screen()));
    const std::vector<std::string> lines = lines_of(read.str());
    // 25 text rows come first, then 25 attribute rows, so screen row r has its text at index r - 1
    // and its attributes at index 24 + r.
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[0], "CDRW Firmware Upgrade program (V5.0)");
    EXPECT_EQ(lines[2], "Check IDE #1 ok.");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "New firmware upgrade fail.");
    EXPECT_EQ(lines[7], "Open file: X.BIN error!"); // trailing blanks trimmed
    EXPECT_EQ(lines[24], "");
    const std::string normal_row(160, '0');
    // Attribute rows are not trimmed: 80 cells at two hex digits each give 160 characters. The
    // assertion also guards the substr calls below.
    for (int row = 0; row < 25; ++row)
        ASSERT_EQ(lines[25 + row].size(), 160u) << "attribute row " << row + 1;
    // Row 1 was written by printf alone, so each of its 80 cells has attribute 07.
    EXPECT_EQ(lines[25], [] {
        std::string row;
        for (int i = 0; i < 80; ++i)
            row += "07";
        return row;
    }());
    EXPECT_EQ(lines[25 + 5].substr(0, 8), "04040404"); // red console text
    // "New firmware upgrade fail." has 26 characters, so its attributes take 52 digits and the
    // first untouched cell begins at offset 52.
    EXPECT_EQ(lines[25 + 5].substr(52, 4), "0707");    // behind it, untouched
    // 22 cells stand before the "!", hence the offset of 2 * 22. 138 is 0x8A, and the blanks carry
    // it as well.
    EXPECT_EQ(lines[25 + 7].substr(2 * 22, 6), "8A8A8A");
    std::remove(path.c_str());
}

TEST_F(HostConsoleTest, ScreenFileComesFromTheEnvironment) {
    ::setenv("CDRWFLASH_SCREEN", "/tmp/some screen.txt", 1);
    EXPECT_EQ(host::console_setup_from_environment().screen_file, "/tmp/some screen.txt");
    ::unsetenv("CDRWFLASH_SCREEN");
    // With the variable gone the name is empty again, so an earlier call's value is not kept.
    EXPECT_EQ(host::console_setup_from_environment().screen_file, "");
    EXPECT_EQ(host::console_setup_from_environment().output, stdout);
}

// The expected sequences give row before column, so gotoxy(3, 2) appears as 2;3. 138 is 0x8A:
// colour 10 with the blink bit, painted as 92 and 5.
TEST_F(HostConsoleTest, LiveViewPaintsInColourAndNeverPassesControlCodes) {
    std::FILE *out = temporary();
    host::ConsoleSetup setup;
    setup.output = out;
    setup.live = true;
    host::console_start(setup);
    platform::gotoxy(3, 2);
    platform::textcolor(138);
    platform::cprintf("Hi");
    platform::textcolor(4);
    platform::cprintf("%c", 0x1B);
    platform::printf("n");
    host::console_finish();
    const std::string text = contents_of(out);
    // Blinking light green, then red, then the normal grey.
    EXPECT_NE(text.find("\x1b[2;3H\x1b[0;92;40;5mHi"), std::string::npos) << text;
    // The ESC printed by the program arrives as '?' in red. The following printf switches back to
    // grey although textcolor(4) is still set.
    EXPECT_NE(text.find("\x1b[0;31;40m?\x1b[0;37;40mn"), std::string::npos) << text;
    // The finish resets the colours and puts the cursor on row 26, one below the last screen row.
    const std::string below_the_screen = "\x1b[0m\x1b[26;1H";
    // Without this check the subtraction below could wrap around on a shorter text.
    ASSERT_GT(text.size(), below_the_screen.size());
    EXPECT_EQ(text.substr(text.size() - below_the_screen.size()), below_the_screen);
    // Every ESC begins a control sequence of ours.
    for (size_t i = text.find('\x1b'); i != std::string::npos; i = text.find('\x1b', i + 1))
        ASSERT_EQ(text[i + 1], '[') << "at " << i;
}

// The terminal's own echo moves the real cursor without the view's doing, so the view must not
// rely on where it last left it.
TEST_F(HostConsoleTest, LiveViewPlacesTheCursorAfreshAfterTheTerminalEchoedInput) {
    std::FILE *out = temporary();
    host::ConsoleSetup setup;
    setup.output = out;
    setup.live = true;
    setup.input = input("1\n");
    setup.echo_input = true;
    host::console_start(setup);
    platform::printf("ab?");
    // Marks the end of what was written for the prompt, so that only the output from scanf onwards
    // is examined.
    const long before_input = std::ftell(out);
    char word[8];
    ASSERT_EQ(platform::scanf(" %s", word, sizeof word), 1);
    platform::printf("x");
    const std::string after_input = contents_of(out).substr(before_input);
    // "ab?" leaves the cursor at column 4 of row 1. The very first output after it must be the
    // placement there, followed by the echoed digit.
    EXPECT_EQ(after_input.find("\x1b[1;4H1"), 0u) << after_input;
    // The echoed Enter took the cursor to row 2, so the next text is placed at its first column.
    EXPECT_NE(after_input.find("\x1b[2;1Hx"), std::string::npos) << after_input;
}

// One input, read word by word with the same buffer size until it is used up.
struct ScanCase {
    const char *input;
    // Counts the terminating NUL: size 5 keeps "abcd" of a longer word, and size 1 keeps an empty
    // string though the read still returns 1.
    unsigned word_size;
    std::vector<std::string> words; // each read's word; the read after them meets the end
};

TEST_F(HostConsoleTest, ScanfReadsOneWordAfterWhiteSpace) {
    const ScanCase cases[] = {
        {"0\n", 8, {"0"}},
        {"  \n\t 12 q\n", 8, {"12", "q"}},
        {"abcdefghijkl\nx", 5, {"abcd", "x"}}, // the rest of a long word is dropped
        {"word", 1, {""}},
        {"", 8, {}},
        {" \n \r\n", 8, {}},
        {"Q\r\n", 8, {"Q"}},
    };
    for (const ScanCase &c : cases) {
        host::ConsoleSetup setup;
        setup.input = input(c.input);
        host::console_start(setup);
        char word[16];
        for (const std::string &expected : c.words) {
            // The filler shows which bytes scanf wrote, and leaves nothing of the previous word to
            // be mistaken for a new one.
            std::memset(word, '#', sizeof word);
            ASSERT_EQ(platform::scanf(" %s", word, c.word_size), 1) << c.input;
            EXPECT_EQ(std::string(word), expected) << c.input;
        }
        std::memset(word, '#', sizeof word);
        // After the listed words only white space or nothing is left. The read then reports the
        // end and stores just the NUL, so the second byte keeps its filler.
        EXPECT_EQ(platform::scanf("%s", word, c.word_size), platform::EOF_INPUT) << c.input;
        EXPECT_EQ(word[0], '\0') << c.input;
        EXPECT_EQ(word[1], '#') << c.input;
    }
}

TEST_F(HostConsoleTest, ScanfRefusesOtherFormats) {
    host::ConsoleSetup setup;
    setup.input = input("12\n");
    host::console_start(setup);
    char word[8];
    // The refused format returns 0 and consumes nothing, since the next read still gets "12".
    EXPECT_EQ(platform::scanf("%d", word, sizeof word), 0);
    EXPECT_EQ(platform::scanf("%s", word, sizeof word), 1);
    EXPECT_STREQ(word, "12");
}

TEST_F(HostConsoleTest, ScanfEchoesTypedInputOnlyFromATerminal) {
    for (bool echo : {false, true}) {
        host::ConsoleSetup setup;
        setup.input = input("1\n");
        setup.echo_input = echo;
        host::console_start(setup);
        platform::printf("Which drive do you want to upgrade (q: quit) ?");
        char word[8];
        ASSERT_EQ(platform::scanf(" %s", word, sizeof word), 1);
        platform::printf("Error drive number select\n");
        const std::vector<std::string> lines =
            lines_of(host::screen_file_text(platform::console_screen()));
        if (echo) {
            // The echo includes the Enter behind the word, which is why the error message starts
            // on a row of its own.
            EXPECT_EQ(lines[0], "Which drive do you want to upgrade (q: quit) ?1");
            EXPECT_EQ(lines[1], "Error drive number select");
        } else {
            // Without the echo the screen sees neither the digit nor the line end, so the message
            // runs on behind the question.
            EXPECT_EQ(lines[0], "Which drive do you want to upgrade (q: quit) ?Error drive "
                                "number select");
        }
    }
}

// An input no one types shows as the answer and its Enter would: the word
// alone on the question's line, whatever white space stood around it.
TEST_F(HostConsoleTest, ScanfEchoesAnUntypedInputAsTheWordAndALineEnd) {
    // The inputs differ in leading blanks, separators and a missing last line end, yet all must
    // give the same three rows.
    for (const char *text : {"1\nq\n", "\n 1 q", " 1\tq"}) {
        host::ConsoleSetup setup;
        setup.input = input(text);
        setup.echo_input = true;
        setup.echo_word_line = true;
        host::console_start(setup);
        char word[8];
        for (const char *expected : {"1", "q"}) {
            platform::printf("Which drive ?");
            ASSERT_EQ(platform::scanf(" %s", word, sizeof word), 1) << text;
            EXPECT_STREQ(word, expected) << text;
        }
        platform::printf("Which drive ?");
        EXPECT_EQ(platform::scanf(" %s", word, sizeof word), platform::EOF_INPUT) << text;
        const std::vector<std::string> lines =
            lines_of(host::screen_file_text(platform::console_screen()));
        EXPECT_EQ(lines[0], "Which drive ?1") << text;
        EXPECT_EQ(lines[1], "Which drive ?q") << text;
        // The read that meets the end echoes nothing, so the last question stands alone.
        EXPECT_EQ(lines[2], "Which drive ?") << text;
    }
}

} // namespace
