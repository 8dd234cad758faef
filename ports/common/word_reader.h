// scanf of one bounded word, read alike by every console from its own
// source of characters.
#pragma once

#include "platform/platform.h"

namespace platform {

// Where a console's input comes from: `peek` shows the next character
// (EOF_INPUT at the end of input) without taking it, `take` takes the one
// peek showed. The reader peeks no more once it has seen the end.
struct WordSource {
    int (*peek)(void *context);
    void (*take)(void *context);
    void *context;
};

// The white space that separates words, as scanf's "%s" knows it.
bool is_white_space(int c);

// One word after leading white space, for the formats the utility passes
// ("%s", " %s"; any other reads nothing and gives 0). The word is read whole
// but only its first word_size - 1 characters are kept. A line end right
// behind it is taken with it (the operator's Enter); any other delimiter
// stays for the next read. 1 for a word, EOF_INPUT at the end of input.
int read_word(const char *format, const WordSource &source, char *word, unsigned word_size);

} // namespace platform
