// Edits of an image file drawn from the input: bytes, marker blocks with and
// without their zero byte (near chunk boundaries, several in a chunk),
// truncation, a stretch of 0xFF. The files and cdrwfw targets share them.
#pragma once

#include "fuzz/harness/script.h"

#include <cstdint>
#include <vector>

namespace fuzz {

void edit_file(std::vector<uint8_t> &file, Script &script);

} // namespace fuzz
