#include "embed.h"

#include "report.h"

#include <algorithm>

namespace cdrwfw {

namespace {

// A finding of `check` as the reason of the refusal, without its line end.
std::string first_line(const std::string &text) {
    return text.substr(0, text.find('\n'));
}

} // namespace

Bytes embed(const std::string &firmware_name, const Bytes &firmware,
            const std::string &program_name, const Bytes &program) {
    const Report as_file = judge(firmware_name, firmware, {Container::firmware_file, ""});
    if (!as_file.sound)
        throw FileError(first_line(as_file.text));
    if (detect_reading(program).container != Container::executable)
        throw FileError(program_name + ": not a program: it starts like no executable (MZ, ELF)");
    const Report as_program = check(program_name, program, std::nullopt);
    if (!as_program.sound)
        throw FileError(first_line(as_program.text));

    Bytes image = firmware;
    image.resize(IMAGE_SIZE, 0); // as the utility reads a short file
    const Layout layout = check_layout(program, std::nullopt);
    Bytes out = program;
    const auto at = [&out](std::size_t offset) { return out.begin() + static_cast<long>(offset); };
    std::copy_n(image.begin(), ID_BLOCK_SIZE, at(layout.markers[0] - ID_BLOCK_SIZE));
    const Bytes marker = marker_block();
    for (int bank = 0; bank < BANKS; ++bank) {
        const std::size_t block = layout.markers[static_cast<std::size_t>(bank)];
        std::copy(marker.begin(), marker.end(), at(block));
        std::copy_n(image.begin() + static_cast<long>(bank_start(bank)), bank_size(bank),
                    at(block + MARKER_BLOCK_SIZE));
    }
    const Report result = judge(program_name, out, {Container::executable, ""});
    if (!result.sound)
        throw FileError(first_line(result.text));
    return out;
}

} // namespace cdrwfw
