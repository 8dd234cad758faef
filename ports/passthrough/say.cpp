// The program's own lines (not the utility's screens), broken at spaces so
// that a transcript, which cuts a line at the screen's edge, never cuts a
// word of them.
#include "platform/platform.h"
#include "ports/passthrough/core.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace passthrough {

namespace {
constexpr size_t SCREEN_COLUMNS = 80;
} // namespace

void say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    // The cursor's column counts from 1; a word that would pass the last
    // column starts the next row, unless it stands alone on its row.
    size_t column = static_cast<size_t>(platform::wherex()) - 1;
    std::string out;
    std::string word;
    const auto put_word = [&] {
        if (word.empty())
            return;
        if (column > 0 && column + word.size() > SCREEN_COLUMNS && !out.empty() &&
            out.back() == ' ') {
            out.back() = '\n';
            column = 0;
        }
        out += word;
        column += word.size();
        word.clear();
    };
    for (const char *c = text.data(); *c != '\0'; ++c) {
        if (*c == ' ' || *c == '\n') {
            put_word();
            out += *c;
            column = *c == '\n' ? 0 : column + 1;
        } else {
            word += *c;
        }
    }
    put_word();
    platform::printf("%s", out.c_str());
}

} // namespace passthrough
