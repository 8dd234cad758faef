// Image files for the harnesses: the utility's executable with a sound
// image, and firmware files whose identification block carries their own
// checksum.
#pragma once

#include "fuzz/harness/memfiles.h"

#include <string>
#include <vector>

namespace fuzz {

constexpr const char *kFirmwareFile = "C:\\FW\\NEW.BIN";

const std::vector<uint8_t> &sound_image();
// The executable with the sound image behind 1000 bytes of program; its
// identification "AB2C " and checksum digits `digits` (empty: the right ones).
std::vector<uint8_t> executable_file(const std::string &digits = "");
// A firmware file of `length` bytes (at most 262144 count) whose first nine
// bytes are the checksum of those bytes and `identification`.
std::vector<uint8_t> sealed_firmware_file(const char *identification, size_t length = 262144);

// INQUIRY data the sound drive leaves in the buffer during discovery.
std::vector<uint8_t> discovery_buffer();

} // namespace fuzz
