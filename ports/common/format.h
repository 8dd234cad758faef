// The one formatter behind printf and cprintf on every platform.
//
// Freestanding: no C library, no heap, no 64-bit division (the 16-bit DOS
// build has no runtime helper for it), so it builds for the host, the
// bare-metal PC and DOS alike.
//
// Conversions: d i u x X o c s f F and %%, with the flags - 0 + space #, a
// width and a precision (digits or *), and the length modifiers hh h l.
// %f prints a double (a float argument arrives promoted) exactly rounded to
// the precision, ties to even, as the C library does; precisions above
// FORMAT_MAX_FLOAT_PRECISION print zeros past that many decimals. An unknown
// or incomplete directive is copied to the output as written and consumes
// no argument.
#pragma once

#include <stdarg.h>
#include <stddef.h>

namespace platform {

constexpr int FORMAT_MAX_FLOAT_PRECISION = 60;

// Receives the formatted text one character at a time.
typedef void (*format_sink)(void *context, char character);

// Formats into the sink; returns the number of characters delivered.
int vformat(format_sink sink, void *context, const char *format, va_list args);

// As vsnprintf: writes at most size - 1 characters and a terminating zero
// (nothing when size is 0); returns the length the whole text would have.
int vformat_string(char *buffer, size_t size, const char *format, va_list args);
int format_string(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace platform
