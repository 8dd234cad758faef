// The terminal console of cdrwflash and cdrwflash-sg: the screen model in a
// cell array of its own, shown live with ANSI colours on a terminal or as a
// plain transcript otherwise, the final screen file, and scanf from
// standard input.
#include "ports/hosted/terminal_console.h"
#include "platform/platform.h"
#include "ports/common/console.h"
#include "ports/common/word_reader.h"
#include "ports/hosted/process.h"
#include "ports/hosted/terminal_console_setup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace host {

namespace {

constexpr const char *SCREEN_FILE_VARIABLE = "CDRWFLASH_SCREEN";
constexpr const char *ESC = "\x1b";
// The PC's colour order (blue = 1, red = 4) against the terminal's (red = 1,
// blue = 4).
constexpr int ANSI_COLOUR_OF_PC_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint8_t PC_BRIGHT_BIT = 0x08;
constexpr uint8_t PC_BLINK_BIT = 0x80;

std::string row_text(const platform::Screen &screen, int row) {
    std::string text;
    for (int column = 1; column <= platform::SCREEN_COLUMNS; ++column)
        text += shown_character(screen.cell(column, row));
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Each row as it stands when the cursor leaves it; the cursor's own row at
// the end when it holds text.
class Transcript {
  public:
    explicit Transcript(std::FILE *output) : output_(output) {}

    void row_left(const platform::Screen &screen, int row) {
        std::fprintf(output_, "%s\n", row_text(screen, row).c_str());
        std::fflush(output_);
    }
    void finish(const platform::Screen &screen) {
        if (!screen.row_is_blank(screen.row()))
            row_left(screen, screen.row());
    }

  private:
    std::FILE *output_;
};

// Repaints changed cells at their place on the terminal, in colour.
class LiveView {
  public:
    explicit LiveView(std::FILE *output) : output_(output) {
        std::fprintf(output_, "%s[0m%s[H%s[2J", ESC, ESC, ESC);
    }

    void cells_changed(const platform::Screen &screen, int row, int first, int last) {
        for (int column = first; column <= last; ++column)
            paint(screen, column, row);
    }
    void scrolled(const platform::Screen &screen) {
        for (int row = 1; row <= platform::SCREEN_ROWS; ++row)
            cells_changed(screen, row, 1, platform::SCREEN_COLUMNS);
    }
    void settled(const platform::Screen &screen) {
        place(screen.column(), screen.row());
        std::fflush(output_);
    }
    // The terminal has echoed typed input itself: where its cursor went is
    // not known.
    void forget_cursor() { column_ = row_ = -1; }
    void finish() {
        // Leave the terminal below the screen in its own colours.
        std::fprintf(output_, "%s[0m%s[%d;1H", ESC, ESC, platform::SCREEN_ROWS + 1);
        std::fflush(output_);
    }

  private:
    void place(int column, int row) {
        if (column != column_ || row != row_)
            std::fprintf(output_, "%s[%d;%dH", ESC, row, column);
        column_ = column;
        row_ = row;
    }
    void paint(const platform::Screen &screen, int column, int row) {
        const uint16_t cell = screen.cell(column, row);
        place(column, row);
        const int attribute = platform::cell_attribute(cell);
        if (attribute != attribute_) {
            const int foreground = ANSI_COLOUR_OF_PC_COLOUR[attribute & 0x07];
            const int background = ANSI_COLOUR_OF_PC_COLOUR[(attribute >> 4) & 0x07];
            std::fprintf(output_, "%s[0;%d;%d%sm", ESC,
                         ((attribute & PC_BRIGHT_BIT) != 0 ? 90 : 30) + foreground, 40 + background,
                         (attribute & PC_BLINK_BIT) != 0 ? ";5" : "");
            attribute_ = attribute;
        }
        std::fputc(shown_character(cell), output_);
        // The terminal's cursor moves on, but does not wrap as the model does.
        column_ = column < platform::SCREEN_COLUMNS ? column + 1 : -1;
    }

    std::FILE *output_;
    int column_ = -1; // where the terminal's cursor stands; -1: unknown
    int row_ = -1;
    int attribute_ = -1;
};

class HostConsole {
  public:
    HostConsole() {
        platform::console_attach(cells_, nullptr);
        platform::console_reset();
    }

    void start(const ConsoleSetup &setup) {
        setup_ = setup;
        transcript_.reset();
        live_.reset();
        if (setup_.output != nullptr && setup_.live)
            live_ = std::make_unique<LiveView>(setup_.output);
        else if (setup_.output != nullptr)
            transcript_ = std::make_unique<Transcript>(setup_.output);
        platform::console_attach(cells_, &hooks_);
        platform::console_reset();
        finished_ = false;
    }

    // False when the screen file could not be written.
    bool finish() {
        if (finished_)
            return true;
        finished_ = true;
        const platform::Screen &screen = platform::console_screen();
        if (transcript_)
            transcript_->finish(screen);
        if (live_)
            live_->finish();
        return setup_.screen_file.empty() || write_screen_file(screen);
    }

    const ConsoleSetup &setup() const { return setup_; }
    void input_read() {
        if (live_)
            live_->forget_cursor();
    }

  private:
    bool write_screen_file(const platform::Screen &screen) {
        std::FILE *file = std::fopen(setup_.screen_file.c_str(), "w");
        const std::string text = screen_file_text(screen);
        bool written =
            file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // Closed in any case; a full disk often shows only here.
        if (file != nullptr && std::fclose(file) != 0)
            written = false;
        if (!written) {
            std::fprintf(stderr, "%s: cannot write the screen file %s (%s=%s): %s\n",
                         host::message_name(), setup_.screen_file.c_str(), SCREEN_FILE_VARIABLE,
                         setup_.screen_file.c_str(), std::strerror(errno));
        }
        return written;
    }

    static HostConsole &of(void *context) { return *static_cast<HostConsole *>(context); }
    static void row_left(void *context, const platform::Screen &screen, int row) {
        if (of(context).transcript_)
            of(context).transcript_->row_left(screen, row);
    }
    static void scrolled(void *context, const platform::Screen &screen) {
        if (of(context).live_)
            of(context).live_->scrolled(screen);
    }
    static void cells_changed(void *context, const platform::Screen &screen, int row, int first,
                              int last) {
        if (of(context).live_)
            of(context).live_->cells_changed(screen, row, first, last);
    }
    static void settled(void *context, const platform::Screen &screen) {
        if (of(context).live_)
            of(context).live_->settled(screen);
    }

    uint16_t cells_[platform::SCREEN_CELLS];
    platform::ScreenRenderer hooks_{this, row_left, scrolled, cells_changed, settled};
    ConsoleSetup setup_;
    std::unique_ptr<Transcript> transcript_;
    std::unique_ptr<LiveView> live_;
    bool finished_ = false;
};

// Constructed before main, so console output before console_start lands on
// a blank screen instead of nowhere.
HostConsole the_console;

} // namespace

char shown_character(uint16_t cell) {
    const uint8_t c = platform::cell_character(cell);
    if (c == 0x00 || c == 0xFF)
        return ' ';
    return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
}

std::string screen_file_text(const platform::Screen &screen) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    for (int row = 1; row <= platform::SCREEN_ROWS; ++row)
        text += row_text(screen, row) + "\n";
    for (int row = 1; row <= platform::SCREEN_ROWS; ++row) {
        for (int column = 1; column <= platform::SCREEN_COLUMNS; ++column) {
            const uint8_t attribute = platform::cell_attribute(screen.cell(column, row));
            text += HEX[attribute >> 4];
            text += HEX[attribute & 0x0F];
        }
        text += "\n";
    }
    return text;
}

ConsoleSetup console_setup_from_environment() {
    ConsoleSetup setup;
    setup.output = stdout;
    setup.live = isatty(STDOUT_FILENO) == 1;
    if (const char *path = std::getenv(SCREEN_FILE_VARIABLE); path != nullptr)
        setup.screen_file = path;
    setup.input = stdin;
    setup.echo_input = isatty(STDIN_FILENO) == 1;
    return setup;
}

void console_start(const ConsoleSetup &setup) {
    the_console.start(setup);
}

void console_start() {
    console_start(console_setup_from_environment());
}

bool console_finish() {
    return the_console.finish();
}

} // namespace host

namespace platform {

namespace {

// Standard input (none: at its end) with one character of lookahead; what
// is taken is echoed in pieces, so a word that never ends takes no more
// memory than a short one.
struct StandardInput {
    static constexpr int NOTHING_AHEAD = -2;
    std::FILE *input;
    bool echo_input;
    bool echo_word_line; // the word and a line end only, as an answer typed
    bool read = false;
    bool word_echoed = false;
    int ahead = NOTHING_AHEAD;
    char echo[128] = {};
    int echoed = 0;

    static int peek(void *context) {
        StandardInput &in = *static_cast<StandardInput *>(context);
        if (in.input == nullptr)
            return EOF_INPUT;
        if (in.ahead == NOTHING_AHEAD) {
            const int c = std::getc(in.input);
            in.ahead = c == EOF ? EOF_INPUT : c;
            in.read = true;
        }
        return in.ahead;
    }

    static void take(void *context) {
        StandardInput &in = *static_cast<StandardInput *>(context);
        if (in.echo_input && !(in.echo_word_line && is_white_space(in.ahead))) {
            in.echo_char(static_cast<char>(in.ahead));
            in.word_echoed = true;
        }
        in.ahead = NOTHING_AHEAD;
    }

    void echo_char(char c) {
        if (echoed == static_cast<int>(sizeof echo)) {
            console_echo(echo, echoed);
            echoed = 0;
        }
        echo[echoed++] = c;
    }

    // The delimiter the word leaves stays in the stream for the next read.
    void finish() {
        if (!read)
            return;
        if (ahead >= 0)
            std::ungetc(ahead, input);
        host::the_console.input_read();
        if (echo_input && echo_word_line && word_echoed)
            echo_char('\n');
        if (echo_input)
            console_echo(echo, echoed);
    }
};

} // namespace

int scanf(const char *format, char *word, unsigned word_size) {
    const host::ConsoleSetup &setup = host::the_console.setup();
    StandardInput in{setup.input, setup.echo_input, setup.echo_word_line};
    const int result = read_word(format, WordSource{StandardInput::peek, StandardInput::take, &in},
                                 word, word_size);
    in.finish();
    return result;
}

} // namespace platform
