// The one word reader of every console.
#include "ports/common/word_reader.h"

namespace platform {

bool is_white_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

namespace {

bool is_word_format(const char *format) {
    if (format == nullptr)
        return false;
    while (*format == ' ')
        ++format;
    return strcmp(format, "%s") == 0;
}

} // namespace

int read_word(const char *format, const WordSource &source, char *word, unsigned word_size) {
    // Emptied before the format check, so a refused format or an immediate end of input leaves an
    // empty string, not stale text.
    if (word != nullptr && word_size > 0)
        word[0] = '\0';
    if (!is_word_format(format) || word == nullptr)
        return 0;
    int c = source.peek(source.context);
    while (c != EOF_INPUT && is_white_space(c)) {
        source.take(source.context);
        c = source.peek(source.context);
    }
    if (c == EOF_INPUT)
        return EOF_INPUT;
    unsigned kept = 0;
    while (c != EOF_INPUT && !is_white_space(c)) {
        // The + 1 reserves room for the terminator: with word_size 4, "abcdef" is kept as "abc"
        // while d, e and f are still taken from the source. A word_size of 0 stores nothing.
        if (kept + 1 < word_size)
            word[kept++] = static_cast<char>(c);
        source.take(source.context);
        c = source.peek(source.context);
    }
    if (word_size > 0)
        word[kept] = '\0';
    // c is still only peeked here, so a delimiter other than a line end stays unread.
    if (c == '\n')
        source.take(source.context);
    return 1;
}

} // namespace platform
