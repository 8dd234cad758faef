// The constant the bank search compares with. It is the last item of the
// image's section, linked behind SEG7, so that ahead of the seventh marker
// block the marker text and its zero byte stand only in the marker blocks.
#include "container.h"

namespace cdrw {

__attribute__((section("cdrw_image"), used)) const char ZOV_MARKER_TEXT[19] = "ZOV CD-ROM UPGRADE";

} // namespace cdrw
