// Firmware files for the tests and the fuzz harness, made with cdrwfw's core,
// which knows the image's two containers independently of the utility.
#pragma once

#include "image_format.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace cdrwtest {

using cdrwfw::Bytes;

// A deterministic payload of `size` bytes, no two banks alike; `seed` picks
// one of many.
Bytes pattern(std::size_t size, std::uint32_t seed);

// Writes the identification block (four checksum digits, then `id5`) at the
// start of `file` and adjusts its last two counted bytes (the first 262144,
// all when the file is shorter) so that their sum equals the digits.
void seal(Bytes &file, const std::string &id5);

// The utility's executable: `prefix` bytes of program, then the image of
// `payload` as the build appends it, with `digits` in place of its checksum
// digits unless empty.
Bytes executable_with_image(const Bytes &payload, const std::string &id5, std::size_t prefix,
                            const std::string &digits = "");

} // namespace cdrwtest
