/*
 * Builds the firmware inputs of the runs in memory: both kinds of file start from one shared
 * sample image, which each builder copies before changing or wrapping it.
 */
#include "fuzz/harness/fixtures.h"

#include "image_builder.h"
#include "tests/support/firmware_files.h"

#include <cstring>

namespace fuzz {

const std::vector<uint8_t> &sound_image() {
    static const std::vector<uint8_t> bytes = cdrwfw::sample_payload();
    return bytes;
}

std::vector<uint8_t> executable_file(const std::string &digits) {
    return cdrwtest::executable_with_image(sound_image(), "AB2C ", 1000, digits);
}

// Behind the image the file carries bytes that do not count.
std::vector<uint8_t> sealed_firmware_file(const char *identification, size_t length) {
    constexpr uint8_t kUncounted = 0x5A;
    std::vector<uint8_t> file = sound_image();
    file.resize(length, kUncounted);
    // Sealed last, once the length is final; identification must hold at least IDENTIFICATION_SIZE
    // characters, since that many are read whatever its terminator.
    cdrwtest::seal(file, std::string(identification, cdrwfw::IDENTIFICATION_SIZE));
    return file;
}

std::vector<uint8_t> discovery_buffer() {
    std::vector<uint8_t> buffer(37, ' ');
    // Two literals, because the A of ATAPI would otherwise be read as another hex digit of the
    // last escape.
    const char *inquiry = "\x05\x80\x00\x21\x1f\x00\x00\x00"
                          "ATAPI   CD-R/RW         AB2C";
    // A fixed count, as a string copy would stop at the zero in the third byte: 8 + 28 = 36, and
    // byte 37 stays a space, giving "AB2C " as in the executable.
    std::memcpy(buffer.data(), inquiry, 36);
    return buffer;
}

} // namespace fuzz
