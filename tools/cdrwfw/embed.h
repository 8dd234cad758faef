// cdrwfw embed: a program whose own image is a firmware file, written where
// the program reads its image (the same bytes in an ELF, PE or MZ file).
#pragma once

#include "image_format.h"

namespace cdrwfw {

// The program with the firmware file's image in place of its own: the
// file's first nine bytes as the identification block, its banks behind the
// marker blocks, and the sample mark cleared. Throws a ToolError naming
// what the firmware file or the program fails: the firmware file must pass
// `check` as a firmware file, the program as a program (its image in the
// build's layout), and so must the result.
Bytes embed(const std::string &firmware_name, const Bytes &firmware,
            const std::string &program_name, const Bytes &program);

} // namespace cdrwfw
