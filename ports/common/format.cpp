// The formatter behind printf and cprintf (see format.h).
#include "ports/common/format.h"

#include <stdint.h>

namespace platform {

namespace {

// Turns a format string and its arguments into characters handed one at a time to a sink. vformat
// copies plain text, parses each directive into a Directive and passes the argument to the emitter
// for its conversion. Integers, strings and characters are laid out by emit_field, while
// emit_double lays out finite values itself because zeros can follow its digits. The emitters
// write through one Output, whose count becomes the return value. A double is scaled and rounded
// as a BigInteger, so it is rounded once, from its exact value.
constexpr int MAX_WIDTH = 99999; // keeps the digit accumulation from overflowing

// count rises even when the sink discards the character, which is how a truncated buffer still
// yields the full length.
struct Output {
    format_sink sink;
    void *context;
    int count;

    void put(char c) {
        sink(context, c);
        ++count;
    }
    void put_text(const char *text, int length) {
        for (int i = 0; i < length; ++i)
            put(text[i]);
    }
    void repeat(char c, int times) {
        for (int i = 0; i < times; ++i)
            put(c);
    }
};

enum class Length { normal, half, half_half, wide };

// precision needs -1 for "none" because an explicit 0 differs: %.0d of 0 prints nothing, %d prints
// 0.
struct Directive {
    bool left = false;      // '-'
    bool zero = false;      // '0'
    bool plus = false;      // '+'
    bool space = false;     // ' '
    bool alternate = false; // '#'
    int width = 0;
    int precision = -1; // -1: none given
    Length length = Length::normal;
};

// Moves p past the digits and returns 0 when there are none, as for the bare point in %.f. Excess
// digits are still consumed so that they are not taken for the conversion: 1234567 stops
// accumulating at 123456 and returns 99999.
int parse_number(const char *&p) {
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        if (n < MAX_WIDTH)
            n = n * 10 + (*p - '0');
        ++p;
    }
    return n > MAX_WIDTH ? MAX_WIDTH : n;
}

// '+' wins over a space when both are given; '\0' tells the caller to add no sign.
char sign_of(const Directive &d, bool negative) {
    if (negative)
        return '-';
    if (d.plus)
        return '+';
    if (d.space)
        return ' ';
    return '\0';
}

// Lays out prefix, leading zeros and body within the field width.
void emit_field(Output &out, const Directive &d, const char *prefix, int prefix_length, int zeros,
                const char *body, int body_length) {
    const int length = prefix_length + zeros + body_length;
    // Only spaces pad here. Zero padding must already be counted in zeros, so that it falls
    // between prefix and digits: width 8 with "0x", two zeros and "ff" has length 6 and gets two
    // spaces.
    const int padding = d.width > length ? d.width - length : 0;
    if (!d.left)
        out.repeat(' ', padding);
    out.put_text(prefix, prefix_length);
    out.repeat('0', zeros);
    out.put_text(body, body_length);
    if (d.left)
        out.repeat(' ', padding);
}

void emit_integer(Output &out, const Directive &d, unsigned long magnitude, bool negative,
                  unsigned base, bool upper) {
    const char *digit_chars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[sizeof(unsigned long) * 3 + 1]; // octal needs the most
    int n = 0;
    for (unsigned long v = magnitude; v != 0;) {
        if (base == 16) {
            reversed[n++] = digit_chars[v & 0xFu];
            v >>= 4;
        } else if (base == 8) {
            reversed[n++] = digit_chars[v & 0x7u];
            v >>= 3;
        } else {
            reversed[n++] = digit_chars[v % 10u];
            v /= 10u;
        }
    }
    // The loop yields no digit for zero, so one is added here unless the precision is exactly 0.
    if (magnitude == 0 && d.precision != 0)
        reversed[n++] = '0';
    char digits[sizeof(reversed)];
    for (int i = 0; i < n; ++i)
        digits[i] = reversed[n - 1 - i];

    char prefix[3];
    int prefix_length = 0;
    if (const char sign = sign_of(d, negative); sign != '\0')
        prefix[prefix_length++] = sign;
    if (d.alternate && base == 16 && magnitude != 0) {
        prefix[prefix_length++] = '0';
        prefix[prefix_length++] = upper ? 'X' : 'x';
    }

    int precision = d.precision;
    // Adds a zero only where the precision supplies none: %#o of 8 prints 010, while %#.4o already
    // prints 0010.
    if (d.alternate && base == 8 && (n == 0 || digits[0] != '0') && precision <= n)
        precision = n + 1; // octal's alternate form begins with a zero
    int zeros = precision > n ? precision - n : 0;
    // The zero flag yields to '-' and to an explicit precision. For %+06d of 42 the prefix takes 1
    // and the digits 2, so zeros is 3 and the result is +00042.
    if (d.zero && !d.left && d.precision < 0 && d.width > prefix_length + n)
        zeros = d.width - prefix_length - n;
    emit_field(out, d, prefix, prefix_length, zeros, digits, n);
}

// --- Exact decimal conversion of a double ------------------------------------
//
// A double is m * 2^e with an integer m below 2^53. Its decimals are found
// on a big integer of 16-bit limbs, so that every step needs only 32-bit
// multiplication and division.

constexpr int LIMBS = 66; // 2^1024 with room to spare

// Limbs run from least to most significant. The operations do not check the capacity, so callers
// must keep results within LIMBS: the largest shift used here, 971 bits on a 53-bit value, gives
// 1024 bits, or 64 limbs.
struct BigInteger {
    uint16_t limb[LIMBS];
    int size; // limbs in use; the top one is not zero

    void set(uint32_t high, uint32_t low) {
        limb[0] = static_cast<uint16_t>(low);
        limb[1] = static_cast<uint16_t>(low >> 16);
        limb[2] = static_cast<uint16_t>(high);
        limb[3] = static_cast<uint16_t>(high >> 16);
        size = 4;
        trim();
    }
    void trim() {
        while (size > 0 && limb[size - 1] == 0)
            --size;
    }
    bool is_zero() const { return size == 0; }
    void multiply(uint16_t factor) {
        uint32_t carry = 0;
        for (int i = 0; i < size; ++i) {
            // Cannot overflow: the largest case, 65535 * 65535 + 65534, still fits in 32 bits.
            const uint32_t t = static_cast<uint32_t>(limb[i]) * factor + carry;
            limb[i] = static_cast<uint16_t>(t);
            carry = t >> 16;
        }
        if (carry != 0)
            limb[size++] = static_cast<uint16_t>(carry);
    }
    void shift_left(int bits) {
        if (is_zero())
            return;
        const int whole = bits / 16;
        const int part = bits % 16;
        // The first step below ORs into this limb, which lies above size and may hold stale data.
        limb[size + whole] = 0;
        // Runs from the top down so that each limb is read before it is overwritten. A shift by 20
        // is one whole limb and 4 bits, so limb i is split between limbs i + 1 and i + 2.
        for (int i = size - 1; i >= 0; --i) {
            const uint32_t t = static_cast<uint32_t>(limb[i]) << part;
            limb[i + whole + 1] = static_cast<uint16_t>(limb[i + whole + 1] | (t >> 16));
            limb[i + whole] = static_cast<uint16_t>(t);
        }
        for (int i = 0; i < whole; ++i)
            limb[i] = 0;
        size += whole + 1;
        trim();
    }
    void shift_right(int bits) {
        const int whole = bits / 16;
        const int part = bits % 16;
        if (whole >= size) {
            size = 0;
            return;
        }
        // Runs upward, the reverse of shift_left, because here the unread limbs lie above the
        // written ones.
        for (int i = 0; i + whole < size; ++i) {
            uint32_t t = limb[i + whole];
            if (i + whole + 1 < size)
                t |= static_cast<uint32_t>(limb[i + whole + 1]) << 16;
            limb[i] = static_cast<uint16_t>(t >> part);
        }
        size -= whole;
        trim();
    }
    bool bit(int index) const {
        const int i = index / 16;
        return i < size && ((limb[i] >> (index % 16)) & 1u) != 0;
    }
    // Lets rounding tell an exact half from more than a half.
    bool any_bit_below(int index) const {
        const int whole = index / 16;
        for (int i = 0; i < whole && i < size; ++i)
            if (limb[i] != 0)
                return true;
        return whole < size && (limb[whole] & ((1u << (index % 16)) - 1u)) != 0;
    }
    // A limb that wraps to 0 carries into the next. Zero has no limbs and gains one holding 1,
    // which is how 0.6 under %.0f becomes 1.
    void increment() {
        for (int i = 0; i < size; ++i) {
            if (++limb[i] != 0)
                return;
        }
        limb[size++] = 1;
    }
    // Divides in place; returns the remainder.
    uint16_t divide(uint16_t divisor) {
        uint32_t remainder = 0;
        for (int i = size - 1; i >= 0; --i) {
            // The remainder is below the divisor, so the quotient fits in 16 bits.
            const uint32_t t = (remainder << 16) | limb[i];
            limb[i] = static_cast<uint16_t>(t / divisor);
            remainder = t % divisor;
        }
        trim();
        return static_cast<uint16_t>(remainder);
    }
};

// Writes the decimal digits of n, least significant first; returns how many.
int reversed_decimal(BigInteger &n, char *out) {
    int count = 0;
    // Each division yields four digits, zeros included: 120034 gives 4300, then 2100, and the loop
    // below strips the two topmost zeros to leave 430021. Zero gives no digits, and n is used up.
    while (!n.is_zero()) {
        uint16_t group = n.divide(10000);
        for (int i = 0; i < 4; ++i) {
            out[count++] = static_cast<char>('0' + group % 10);
            group = static_cast<uint16_t>(group / 10);
        }
    }
    while (count > 0 && out[count - 1] == '0')
        --count;
    return count;
}

constexpr int DOUBLE_MAX_DIGITS = 309; // of the integer part of the largest double

void emit_double(Output &out, const Directive &d, double value, bool upper) {
    uint32_t word[2];
    __builtin_memcpy(word, &value, sizeof word);
    // Read from the sign bit rather than by comparison, so -0.0 keeps its minus. Taking it from
    // word[1] relies on the low word being stored first.
    const bool negative = (word[1] >> 31) != 0;
    const int exponent_field = static_cast<int>((word[1] >> 20) & 0x7FFu);
    const uint32_t high = word[1] & 0xFFFFFu;
    const uint32_t low = word[0];

    char prefix[1];
    int prefix_length = 0;
    if (const char sign = sign_of(d, negative); sign != '\0')
        prefix[prefix_length++] = sign;

    if (exponent_field == 0x7FF) {
        const bool nan = high != 0 || low != 0;
        const char *text = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        Directive spaces = d;
        spaces.zero = false;
        emit_field(out, spaces, prefix, prefix_length, 0, text, 3);
        return;
    }

    const int requested = d.precision < 0 ? 6 : d.precision;
    const int precision =
        requested > FORMAT_MAX_FLOAT_PRECISION ? FORMAT_MAX_FLOAT_PRECISION : requested;
    // 1075 is the bias 1023 plus the 52 fraction bits, which makes m an integer: 1.0 has field
    // 1023 and becomes 2^52 * 2^-52. Field 0 marks zero and subnormals, which lack the implicit
    // top bit set below.
    const int exponent = exponent_field == 0 ? -1074 : exponent_field - 1075;

    BigInteger n;
    n.set(exponent_field == 0 ? high : high | 0x100000u, low);
    char reversed[DOUBLE_MAX_DIGITS + FORMAT_MAX_FLOAT_PRECISION + 2];
    int digits;
    int fraction_zeros = requested - precision; // decimals past the exact ones
    if (exponent >= 0) {
        // An integer: every decimal is zero.
        n.shift_left(exponent);
        digits = reversed_decimal(n, reversed);
        fraction_zeros = requested;
    } else {
        // Scaling by 10^precision first moves the wanted decimals into the integer part, so that
        // shifting out the binary fraction leaves just the digits to print.
        for (int i = 0; i < precision / 4; ++i)
            n.multiply(10000);
        for (int i = 0; i < precision % 4; ++i)
            n.multiply(10);
        const int shift = -exponent;
        // Both tests must run before shift_right discards the fraction. Ties go to even: at
        // precision 2, 0.125 scales to 12.5 and stays 12, while 0.375 scales to 37.5 and becomes
        // 38.
        const bool half = n.bit(shift - 1);
        const bool below_half = n.any_bit_below(shift - 1);
        n.shift_right(shift);
        if (half && (below_half || n.bit(0)))
            n.increment();
        digits = reversed_decimal(n, reversed);
        // Ensures every decimal and one integer digit: 0.05 at precision 2 yields the single digit
        // 5, which needs two more zeros.
        while (digits < precision + 1)
            reversed[digits++] = '0';
    }
    if (digits == 0)
        reversed[digits++] = '0';

    // The body: integer digits, the point, the exact decimals; the zeros
    // past them follow separately.
    const int exact_decimals = exponent >= 0 ? 0 : precision;
    const bool point = requested > 0 || d.alternate;
    char body[sizeof reversed + 1];
    int body_length = 0;
    for (int i = digits - 1; i >= exact_decimals; --i)
        body[body_length++] = reversed[i];
    if (point)
        body[body_length++] = '.';
    for (int i = exact_decimals - 1; i >= 0; --i)
        body[body_length++] = reversed[i];

    // fraction_zeros counts towards the width although body lacks it; with %.70f, 10 of the
    // decimals are such zeros.
    const int length = prefix_length + body_length + fraction_zeros;
    int zeros = 0;
    if (d.zero && !d.left && d.width > length)
        zeros = d.width - length;
    const int padding = d.width > length + zeros ? d.width - length - zeros : 0;
    if (!d.left)
        out.repeat(' ', padding);
    out.put_text(prefix, prefix_length);
    out.repeat('0', zeros);
    out.put_text(body, body_length);
    out.repeat('0', fraction_zeros);
    if (d.left)
        out.repeat(' ', padding);
}

void emit_string(Output &out, const Directive &d, const char *text) {
    // A null pointer shows the whole "(null)" or, if the precision is too small for its six
    // characters, nothing.
    if (text == nullptr)
        text = d.precision < 0 || d.precision >= 6 ? "(null)" : "";
    int length = 0;
    // The precision is tested before the character is read, so %.4s works on four bytes without a
    // terminator.
    while ((d.precision < 0 || length < d.precision) && text[length] != '\0')
        ++length;
    Directive spaces = d;
    spaces.zero = false;
    emit_field(out, spaces, nullptr, 0, 0, text, length);
}

struct BufferSink {
    char *buffer;
    size_t size;
    size_t position;
};

// Keeps the last byte free for the terminator and goes on counting once the buffer is full.
void buffer_put(void *context, char c) {
    BufferSink &b = *static_cast<BufferSink *>(context);
    if (b.position + 1 < b.size)
        b.buffer[b.position] = c;
    ++b.position;
}

} // namespace

int vformat(format_sink sink, void *context, const char *format, va_list args) {
    Output out{sink, context, 0};
    const char *p = format;
    while (*p != '\0') {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        const char *start = p++;
        Directive d;
        for (;; ++p) {
            if (*p == '-')
                d.left = true;
            else if (*p == '0')
                d.zero = true;
            else if (*p == '+')
                d.plus = true;
            else if (*p == ' ')
                d.space = true;
            else if (*p == '#')
                d.alternate = true;
            else
                break;
        }
        if (*p == '*') {
            ++p;
            const int width = va_arg(args, int);
            // A negative width argument means '-' with its absolute value. The limit is tested
            // before negating because the lowest int has no positive counterpart.
            if (width < 0) {
                d.left = true;
                d.width = width < -MAX_WIDTH ? MAX_WIDTH : -width;
            } else {
                d.width = width > MAX_WIDTH ? MAX_WIDTH : width;
            }
        } else {
            d.width = parse_number(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                const int precision = va_arg(args, int);
                // A negative precision argument counts as none given, so %.*f with -1 prints six
                // decimals.
                d.precision = precision < 0 ? -1 : (precision > MAX_WIDTH ? MAX_WIDTH : precision);
            } else {
                d.precision = parse_number(p);
            }
        }
        if (*p == 'h') {
            ++p;
            d.length = Length::half;
            if (*p == 'h') {
                ++p;
                d.length = Length::half_half;
            }
        } else if (*p == 'l') {
            ++p;
            d.length = Length::wide;
        }

        const char conversion = *p;
        // The terminator is not stepped over, so a format ending in a lone '%' still ends the
        // outer loop.
        if (conversion != '\0')
            ++p;
        switch (conversion) {
        case 'd':
        case 'i': {
            // Short and char arguments arrive promoted to int, so they are fetched as int and then
            // narrowed: %hhd of 300 prints 44.
            long v;
            if (d.length == Length::wide)
                v = va_arg(args, long);
            else if (d.length == Length::half)
                v = static_cast<short>(va_arg(args, int));
            else if (d.length == Length::half_half)
                v = static_cast<signed char>(va_arg(args, int));
            else
                v = va_arg(args, int);
            // Negating in unsigned arithmetic also covers the lowest long, whose magnitude no long
            // can hold.
            const unsigned long magnitude =
                v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            emit_integer(out, d, magnitude, v < 0, 10, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long v;
            if (d.length == Length::wide)
                v = va_arg(args, unsigned long);
            else if (d.length == Length::half)
                v = static_cast<unsigned short>(va_arg(args, unsigned));
            else if (d.length == Length::half_half)
                v = static_cast<unsigned char>(va_arg(args, unsigned));
            else
                v = va_arg(args, unsigned);
            // Sign flags apply to signed conversions only; cleared here, they cannot make sign_of
            // add a prefix.
            Directive unsigned_d = d;
            unsigned_d.plus = unsigned_d.space = false;
            const unsigned base = conversion == 'u' ? 10 : (conversion == 'o' ? 8 : 16);
            emit_integer(out, unsigned_d, v, false, base, conversion == 'X');
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            Directive spaces = d;
            spaces.zero = false;
            emit_field(out, spaces, nullptr, 0, 0, &c, 1);
            break;
        }
        case 's':
            emit_string(out, d, va_arg(args, const char *));
            break;
        case 'f':
        case 'F':
            emit_double(out, d, va_arg(args, double), conversion == 'F');
            break;
        case '%':
            out.put('%');
            break;
        default:
            // Unknown or cut short: shown as written, so the mistake is visible.
            out.put_text(start, static_cast<int>(p - start));
            break;
        }
    }
    return out.count;
}

int vformat_string(char *buffer, size_t size, const char *format, va_list args) {
    BufferSink b{buffer, size, 0};
    const int count = vformat(buffer_put, &b, format, args);
    // With size 4 and the text 12345, the buffer holds 123, position ends at 5, the zero goes to
    // index 3 and 5 is returned.
    if (size > 0)
        buffer[b.position < size ? b.position : size - 1] = '\0';
    return count;
}

int format_string(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int count = vformat_string(buffer, size, format, args);
    va_end(args);
    return count;
}

} // namespace platform
