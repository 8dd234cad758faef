// printf, cprintf and the cursor operations over the screen model. DOS has
// its own (its printf goes through DOS so that redirection works).
#if !defined(CDRW_PLATFORM_DOS)

#include "ports/common/console.h"
#include "platform/platform.h"
#include "ports/common/format.h"

namespace platform {

namespace {

// The text attribute byte: bits 0-3 foreground, 4-6 background, 7 blink.
constexpr uint8_t BACKGROUND_BITS = 0x70;
constexpr uint8_t FOREGROUND_AND_BLINK_BITS = 0x8F;

Screen screen;
uint8_t text_attribute = NORMAL_ATTRIBUTE;

void standard_output(void *, char c) {
    screen.write(c, NORMAL_ATTRIBUTE, LineFeed::ends_line);
}

void direct_output(void *, char c) {
    screen.write(c, text_attribute, LineFeed::moves_down);
}

} // namespace

void console_attach(uint16_t *cells, const ScreenRenderer *renderer) {
    screen.attach(cells, renderer);
}

void console_reset() {
    screen.reset();
    text_attribute = NORMAL_ATTRIBUTE;
}

const Screen &console_screen() {
    return screen;
}

uint8_t console_text_attribute() {
    return text_attribute;
}

void console_echo(const char *text, int length) {
    for (int i = 0; i < length; ++i)
        standard_output(nullptr, text[i]);
    screen.settle();
}

void clrscr() {
    screen.clear();
    screen.settle();
}

int printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int count = vformat(standard_output, nullptr, format, args);
    va_end(args);
    screen.settle();
    return count;
}

int cprintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int count = vformat(direct_output, nullptr, format, args);
    va_end(args);
    screen.settle();
    return count;
}

// As the PC console library does: the background stays, the colour and the
// blink bit are replaced.
void textcolor(int attribute) {
    text_attribute = static_cast<uint8_t>((text_attribute & BACKGROUND_BITS) |
                                          (attribute & FOREGROUND_AND_BLINK_BITS));
}

void gotoxy(int column, int row) {
    screen.move_to(column, row);
    screen.settle();
}

int wherex() {
    return screen.column();
}

int wherey() {
    return screen.row();
}

} // namespace platform

#endif
