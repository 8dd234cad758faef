// How the utility will read a file, given the way it is named: its own
// executable (started with no argument) or a firmware file (named on its
// command line); and what the identification block lets it do.
#pragma once

#include "utility_view.h"

namespace cdrwfw {

struct Reading {
    Container container = Container::firmware_file;
    std::string why; // for the report: what decided the reading
};

// A file that starts like an executable (MZ, as the DOS build's; ELF, as the
// host's and the bare-metal build's) is read as the utility's own
// executable, any other as a firmware file.
Reading detect_reading(const Bytes &file);

// In port mode no detection reads the drive's revision: the identification
// fits only when its first four bytes are four blanks or four zero bytes.
bool fits_port_mode(const ImageView &view);

// A sentence for each checksum digit that is no hexadecimal digit, saying
// what value the utility's reading gives it; empty when all four are.
std::vector<std::string> checksum_digit_notes(const ImageView &view);

} // namespace cdrwfw
