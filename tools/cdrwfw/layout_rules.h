// The four layout rules that the bank search relies on, checked on a linked
// file.
#pragma once

#include "image_format.h"

#include <optional>

namespace cdrwfw {

struct Violation {
    int rule; // 1 to 4; 0 for an image that is missing or incomplete
    std::string text;
};

// The image the build put into the file: payload and identification.
struct ExpectedImage {
    Bytes payload;              // IMAGE_SIZE bytes
    std::string identification; // IDENTIFICATION_SIZE characters
};

struct Layout {
    // The seven marker blocks of the image, as far as they were found.
    std::vector<std::size_t> markers;
    std::vector<Violation> violations;
};

// Without an expected image the marker blocks are where the build placed
// them: seven 40990 bytes apart ahead of the marker constant behind the
// seventh bank, a broken one included; in a file without that constant, as
// the bank search finds them (the marker text and a zero byte), seven 40990
// bytes apart where the file holds such a run. With an expected image, the
// image is located by its content and its markers are where the layout puts
// them.
Layout check_layout(const Bytes &file, const std::optional<ExpectedImage> &expected);

} // namespace cdrwfw
