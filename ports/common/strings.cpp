// The string and conversion routines of the runtime library that the logic
// uses, written for every platform alike (the bare-metal and DOS builds have
// no C library).
#include "platform/platform.h"

namespace platform {

char *strcpy(char *destination, const char *source) {
    char *out = destination;
    while ((*out++ = *source++) != '\0') {
    }
    return destination;
}

char *strncpy(char *destination, const char *source, size_t count) {
    size_t i = 0;
    for (; i < count && source[i] != '\0'; ++i)
        destination[i] = source[i];
    for (; i < count; ++i)
        destination[i] = '\0';
    return destination;
}

int strcmp(const char *a, const char *b) {
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    while (*x != '\0' && *x == *y) {
        ++x;
        ++y;
    }
    return *x - *y;
}

int strncmp(const char *a, const char *b, size_t count) {
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
    for (; count > 0; --count, ++x, ++y) {
        if (*x != *y || *x == '\0')
            return *x - *y;
    }
    return 0;
}

char *strrchr(const char *text, int character) {
    const char *found = nullptr;
    const char wanted = static_cast<char>(character);
    for (;; ++text) {
        if (*text == wanted)
            found = text;
        if (*text == '\0')
            break;
    }
    return const_cast<char *>(found);
}

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Wraps around instead of overflowing: only the low bits of a long number
// matter to the utility, and a signed overflow must not be undefined.
long atol(const char *text) {
    while (is_space(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    unsigned long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + static_cast<unsigned long>(*text - '0');
    if (negative)
        value = 0u - value;
    return static_cast<long>(value);
}

int toupper(int character) {
    return character >= 'a' && character <= 'z' ? character - 'a' + 'A' : character;
}

} // namespace platform
