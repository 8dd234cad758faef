// The marker text of the image's marker blocks, for the bank search.
//
// The bank search reads the executable's file from its start and takes the
// first place where the text matches; the image lies behind the load module.
// If the load module held the text, the search would find it there, ahead
// of the first marker block. So the load module carries the text with every
// byte inverted, and the start-up writes the plain text into writable
// storage under the name the logic refers to before the logic runs. The
// encoded bytes are read as volatile: the compiler must not fold the
// decoding back into a copy of the plain text.
#include "ports/dos/dos_runtime.h"

// cdrw::ZOV_MARKER_TEXT, which the logic declares as a constant array.
extern "C" char dos_marker_text[19] __asm__("_ZN4cdrw15ZOV_MARKER_TEXTE");
char dos_marker_text[19];

namespace {

constexpr uint8_t inverted(char c) {
    return static_cast<uint8_t>(~c);
}

const volatile uint8_t inverted_marker_text[sizeof dos_marker_text] = {
    inverted('Z'), inverted('O'), inverted('V'), inverted(' '), inverted('C'),
    inverted('D'), inverted('-'), inverted('R'), inverted('O'), inverted('M'),
    inverted(' '), inverted('U'), inverted('P'), inverted('G'), inverted('R'),
    inverted('A'), inverted('D'), inverted('E'), inverted('\0')};

} // namespace

namespace dos {

void marker_text_restore() {
    for (unsigned i = 0; i < sizeof dos_marker_text; ++i)
        dos_marker_text[i] = static_cast<char>(~inverted_marker_text[i]);
}

} // namespace dos
