// The formatter against the host C library: both must print the same text
// and report the same length.
#include "ports/common/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// The formats come from the test tables, never from outside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... Args> void expect_like_libc(const char *format, Args... args) {
    // The longest results come from the sweep's "%.25f" on values near 1e308: 309 digits, a point,
    // 25 decimals and a sign, 336 characters. Neither buffer truncates, so the whole text is
    // compared.
    char expected[1024];
    char actual[1024];
    const int expected_length = std::snprintf(expected, sizeof expected, format, args...);
    const int actual_length = platform::format_string(actual, sizeof actual, format, args...);
#pragma GCC diagnostic pop
    EXPECT_STREQ(actual, expected) << "format \"" << format << "\"";
    // The length is checked separately because callers may rely on the return value as well as on
    // the text.
    EXPECT_EQ(actual_length, expected_length) << "format \"" << format << "\"";
}

TEST(Format, TheUtilitysOwnMessages) {
    expect_like_libc("%s\n", "CDRW Firmware Upgrade program (V5.0)");
    expect_like_libc("Usage:   %s [port_id] [filename]\n", "UPDATE.EXE");
    expect_like_libc("Open file: %s error", "C:\\FW\\NONE.BIN");
    expect_like_libc("Drive %d : ", 2);
    expect_like_libc("%s, firmware version:%s\n", "ATAPI   CD-R/RW 4X4X24", "AB2C");
    expect_like_libc("\nCheck IDE #%d", 2);
    expect_like_libc(" %c", '\\');
    // The width of four is a minimum filled with zeros: 0x7 prints as 0007, while 0xFFFF fills it
    // exactly.
    for (unsigned checksum : {0x0u, 0x1A2Fu, 0xBEEFu, 0xFFFFu, 0x7u})
        expect_like_libc("firmware check sum : %04X\n", checksum);
    // The elapsed time: a float difference promoted to double.
    for (float seconds : {0.0f, 31.593406f, 0.054945f, 2.5f, 123456.789f, -0.5f})
        expect_like_libc("Elapsed time spent:%f sec\n", static_cast<double>(seconds));
}

struct IntegerCase {
    const char *format;
    int value;
};

TEST(Format, IntegerConversionsWithFlagsWidthAndPrecision) {
    // Several rows pit one rule against another. A precision cancels the zero flag, so "%08.3d" of
    // 7 pads 007 with spaces; a minus sign cancels it too. Zero with precision 0 prints no digits,
    // yet "%#.0o" still prints one 0. Length modifiers narrow the value first: "%hd" of 70000
    // gives 70000 - 65536 = 4464, "%hhd" of 200 gives -56.
    const IntegerCase cases[] = {
        {"%d", 0},          {"%d", -1},        {"%d", std::numeric_limits<int>::min()},
        {"%d", 2147483647}, {"%5d|", 42},      {"%-5d|", 42},
        {"%05d", -42},      {"%+d", 7},        {"% d", 7},
        {"%+05d", 7},       {"%.3d", 7},       {"%8.3d|", -7},
        {"%08.3d|", 7},     {"%-08d|", 7},     {"%.0d|", 0},
        {"%5.0d|", 0},      {"%+.0d|", 0},     {"%i", -123},
        {"%u", -1},         {"%x", 0xBEEF},    {"%X", 0xBEEF},
        {"%04X", 0xA},      {"%04X", 0x12345}, {"%#x", 0},
        {"%#x", 255},       {"%#08X", 255},    {"%o", 8},
        {"%#o", 8},         {"%#o", 0},        {"%#.0o", 0},
        {"%#5.3o|", 8},     {"%hd", 70000},    {"%hu", -1},
        {"%hhd", 200},      {"%hhx", 0x1FF},   {"%c|%3c|%-3c|", 'x'},
    };
    for (const IntegerCase &c : cases) {
        // The row with "%c" has three conversions and needs the value three times; the other rows
        // take it once.
        if (std::strstr(c.format, "%c") != nullptr)
            expect_like_libc(c.format, c.value, c.value, c.value);
        else
            expect_like_libc(c.format, c.value);
    }
}

TEST(Format, LongConversionsKeepTheirWidth) {
    // 262144 does not fit in 16 bits, and where long has 64 bits the two limits do not fit in 32,
    // so a conversion that dropped the l modifier would show.
    const long values[] = {0L,
                           -1L,
                           40960L,
                           262144L,
                           std::numeric_limits<long>::max(),
                           std::numeric_limits<long>::min()};
    for (const char *format : {"%ld", "%lu", "%lx", "%lX", "%12ld|", "%-12lu|", "%020lX"})
        for (long v : values)
            expect_like_libc(format, v);
}

TEST(Format, StringsCharactersAndOddDirectives) {
    // A precision limits how many characters of a string are taken, before the width pads: "%5.1s"
    // gives four spaces and an a.
    expect_like_libc("%s|%10s|%-10s|%.2s|%5.1s|", "abc", "abc", "abc", "abc", "abc");
    // A negative precision passed through the star counts as none, so the first string prints
    // whole and the second stops at abc.
    expect_like_libc("%.*s|%.*s|", -1, "abcdef", 3, "abcdef");
    // A negative width from the star means left alignment: -6 with 7 prints the digit and then
    // five spaces.
    expect_like_libc("%*d|%-*d|%*d|%.*d|", 5, 42, 5, 42, -6, 7, 4, 42);
    expect_like_libc("100%%|%c%c", 'a', 'b');
    expect_like_libc("%s", "");
    expect_like_libc("no directive at all");
}

// Without the compiler's format check, for directives it would refuse.
int format_unchecked(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int length = platform::vformat_string(out, size, format, args);
    va_end(args);
    return length;
}

TEST(Format, UnknownOrUnfinishedDirectivesAreShownAsWritten) {
    char out[64];
    // The unknown directive must not consume an argument, otherwise the 5 would be gone when "%d"
    // is reached.
    EXPECT_EQ(format_unchecked(out, sizeof out, "a%qb%d", 5), 5);
    EXPECT_STREQ(out, "a%qb5");
    // The text ends inside a directive, so the formatter has to stop at the terminator and copy
    // the three characters already passed.
    EXPECT_EQ(format_unchecked(out, sizeof out, "end %-5"), 7);
    EXPECT_STREQ(out, "end %-5");
}

TEST(Format, BufferIsNeverOverrun) {
    char out[8];
    // The fill makes a stray write visible.
    std::memset(out, '#', sizeof out);
    // Size 5 leaves room for four characters and the terminator, but the answer is the full length
    // of 8, as with snprintf.
    EXPECT_EQ(platform::format_string(out, 5, "%s", "abcdefgh"), 8);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(out[5], '#');
    // Size 0 leaves no room even for a terminator, so the a of the previous call must survive.
    EXPECT_EQ(platform::format_string(out, 0, "%d", 12345), 5);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(platform::format_string(out, 1, "%d", 12345), 5);
    EXPECT_STREQ(out, "");
}

struct DoubleCase {
    const char *format;
    double value;
};

TEST(Format, FixedPointRoundsExactlyAsLibc) {
    const double inf = std::numeric_limits<double>::infinity();
    // 0.0078125 lies exactly between two six-decimal values and goes to the even 0.007812;
    // 0.0234375 goes up to 0.023438. By contrast 1.005 is stored slightly below its written value,
    // so two decimals give 1.00. 9.9999999 carries into a new digit, 10.000000. Infinity ignores
    // the zero flag and is padded with spaces.
    const DoubleCase cases[] = {
        // Ties at the last decimal go to even; only dyadic values make true ties.
        {"%f", 0.0078125},
        {"%f", 0.0234375},
        {"%.0f", 0.5},
        {"%.0f", 1.5},
        {"%.0f", 2.5},
        {"%.0f", -0.5},
        {"%.1f", 0.25},
        {"%.1f", 0.35},
        {"%.2f", 1.005},
        {"%f", 0.9999995},
        {"%f", 9.9999999},
        {"%.0f", 999.5},
        {"%f", -0.0},
        {"%f", -1e-9},
        {"%f", 5e-324},
        {"%.60f", 5e-324},
        {"%.60f", 1.0 / 3},
        {"%f", 1e308},
        {"%f", 1.7976931348623157e308},
        {"%f", 4503599627370496.5},
        {"%f", 9007199254740993.0},
        {"%.3f", 1e21},
        {"%12.4f|", 3.14159},
        {"%-12.2f|", -3.14159},
        {"%+f", 1.0},
        {"% f", 1.0},
        {"%010.3f", -2.5},
        {"%#.0f", 3.0},
        {"%.0f", 3.0},
        {"%F", 1.25},
        {"%f", inf},
        {"%f", -inf},
        {"%08f|", inf},
        {"%-8f|", -inf},
        {"%F", inf},
        {"%f", std::nan("")},
        {"%+f", inf},
    };
    for (const DoubleCase &c : cases)
        expect_like_libc(c.format, c.value);
}

// Bit patterns and elapsed-time-like values across the precisions: the
// exact conversion must agree everywhere, subnormals and huge values too.
TEST(Format, FixedPointSweepAgreesWithLibc) {
    // A fixed seed makes the generator deliver the same sequence on every run, so a failure can be
    // repeated.
    std::mt19937_64 random(2024);
    const char *formats[] = {"%f", "%.0f", "%.1f", "%.3f", "%.9f", "%.17f", "%.25f", "%20.8f"};
    for (int i = 0; i < 4000; ++i) {
        double value;
        if (i % 3 == 0) {
            // Sixty-four random bits taken as a double reach all exponents, including infinities;
            // memcpy reinterprets them without breaking the aliasing rules.
            const uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
            if (std::isnan(value))
                continue; // the sign of a NaN is printed differently by C libraries
        } else if (i % 3 == 1) {
            // Dividing a whole number by a power of two gives exact binary fractions, the values
            // that can tie: 1 divided by 2 to the 7th is 0.0078125.
            value = std::ldexp(static_cast<double>(random() % 1000000),
                               -static_cast<int>(random() % 40));
        } else {
            // Rounding to float and widening again repeats the path of the elapsed time: 575 /
            // 18.2 gives the 31.593406 of the message test.
            value = static_cast<float>(static_cast<int>(random() % 2000000) / 18.2);
        }
        for (const char *format : formats)
            expect_like_libc(format, value);
        // Ends the sweep after the first value that fails, so that one defect does not fill the
        // log with thousands of reports.
        if (HasFailure())
            break;
    }
}

} // namespace
