// The constant the bank search compares with. It is the last item of the
// image's section, linked behind SEG7, so that ahead of the seventh marker
// block the marker text and its zero byte stand only in the marker blocks.
#include "container.h"

namespace cdrw {

#if defined(_WIN32)
// COFF aligns a C++ object to four bytes at least, which would open a gap
// behind SEG7: the assembler places it byte-aligned instead.
asm(R"marker(
    .section cdrw_image, "dr0"
    .globl _ZN4cdrw15ZOV_MARKER_TEXTE
_ZN4cdrw15ZOV_MARKER_TEXTE:
    .asciz "ZOV CD-ROM UPGRADE"
    .text
)marker");
#else
__attribute__((section("cdrw_image"), used)) const char ZOV_MARKER_TEXT[19] = "ZOV CD-ROM UPGRADE";
#endif

} // namespace cdrw
