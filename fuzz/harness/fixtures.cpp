#include "fuzz/harness/fixtures.h"

#include "fuzz/harness/run.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

const std::vector<uint8_t> &sound_image() {
    static const std::vector<uint8_t> bytes = sample_image();
    return bytes;
}

std::vector<uint8_t> executable_file(const std::string &digits) {
    const std::vector<uint8_t> &image = sound_image();
    return executable_with_image(
        image, digits.empty() ? hex4(byte_sum(image.data(), image.size())) : digits, "AB2C ", 1000);
}

std::vector<uint8_t> sealed_firmware_file(const char *identification, size_t length) {
    std::vector<uint8_t> file = sound_image();
    file.resize(length, 0x5A);
    const size_t counted = std::min<size_t>(length, 262144);
    const uint16_t target = 0x4D2C;
    const std::string digits = hex4(target);
    std::memcpy(file.data(), digits.data(), 4);
    std::memcpy(file.data() + 4, identification, 5);
    std::fill(file.begin() + static_cast<long>(counted) - 300,
              file.begin() + static_cast<long>(counted), 0);
    uint16_t missing = static_cast<uint16_t>(target - byte_sum(file.data(), counted));
    for (auto it = file.begin() + static_cast<long>(counted) - 300; missing != 0; ++it) {
        const uint8_t add = missing > 255 ? 255 : static_cast<uint8_t>(missing);
        *it = add;
        missing = static_cast<uint16_t>(missing - add);
    }
    return file;
}

std::vector<uint8_t> discovery_buffer() {
    std::vector<uint8_t> buffer(37, ' ');
    const char *inquiry = "\x05\x80\x00\x21\x1f\x00\x00\x00"
                          "ATAPI   CD-R/RW         AB2C";
    std::memcpy(buffer.data(), inquiry, 36);
    return buffer;
}

} // namespace fuzz
