#include "image_builder.h"

#include <algorithm>
#include <sstream>

namespace cdrwfw {

Bytes sample_payload() {
    // xorshift32: cheap, fixed and with no long runs, so every bank differs
    // and a misplaced bank changes the sum.
    Bytes payload(IMAGE_SIZE);
    // The seed must not be 0, as xorshift never leaves that state. Being fixed, it gives the same
    // payload on each run.
    std::uint32_t state = 0x2C0FFEE5;
    for (std::uint8_t &byte : payload) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return payload;
}

bool is_sample(const Bytes &payload) {
    return payload == sample_payload();
}

void require_payload(const Bytes &payload, const std::string &what) {
    if (payload.size() != IMAGE_SIZE)
        throw ToolError(what + ": the payload has " + std::to_string(payload.size()) +
                        " bytes; it needs exactly " + std::to_string(IMAGE_SIZE));
}

void require_identification(const std::string &identification) {
    if (identification.size() != IDENTIFICATION_SIZE)
        throw ToolError("identification \"" + identification + "\" has " +
                        std::to_string(identification.size()) + " characters; it needs " +
                        std::to_string(IDENTIFICATION_SIZE));
}

Bytes identification_block(const Bytes &payload, const std::string &identification) {
    require_identification(identification);
    // Four digits and five identification characters, nine bytes in all. The sum covers the
    // payload, not the identification.
    const std::string digits = checksum_digits(byte_sum(payload));
    Bytes block(digits.begin(), digits.end());
    block.insert(block.end(), identification.begin(), identification.end());
    return block;
}

Bytes image_body(const Bytes &payload, const std::string &identification) {
    Bytes body = identification_block(payload, identification);
    const bool sample = is_sample(payload);
    for (int bank = 0; bank < BANKS; ++bank) {
        const Bytes marker = marker_block(sample && bank == 0);
        body.insert(body.end(), marker.begin(), marker.end());
        const auto start = payload.begin() + static_cast<long>(bank_start(bank));
        body.insert(body.end(), start, start + static_cast<long>(bank_size(bank)));
    }
    return body;
}

Bytes raw_image(const Bytes &payload, const std::string &identification) {
    Bytes raw = image_body(payload, identification);
    const Bytes constant = marker_constant();
    raw.insert(raw.end(), constant.begin(), constant.end());
    return raw;
}

namespace {

std::string byte_list(const std::uint8_t *bytes, std::size_t count) {
    std::ostringstream text;
    // The cast matters: a stream prints a uint8_t as a character, so the byte 48 would come out as
    // 0 rather than 48.
    for (std::size_t i = 0; i < count; ++i)
        text << (i ? ", " : "") << static_cast<unsigned>(bytes[i]);
    return text.str();
}

std::string assembler_string(const std::string &text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // The assembler undoes one level of backslashes, so the path C:\fw goes out as C:\\fw. The
        // raw string literal around it leaves both in place.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

std::string segment_source(int bank, const Bytes &payload, const std::string &identification,
                           const std::string &payload_path) {
    const int module = bank + 1;
    std::ostringstream text;
    text << "// SEG" << module << ": bank " << bank << " of the firmware image behind its marker"
         << " block" << (bank == 0 ? ", the identification block ahead of it" : "") << ".\n"
         << "// Made by cdrwfw from the payload; the build writes it anew.\n"
         // COFF's assembler has no section stack (Windows goes back to .text),
         // aligns a section to four bytes unless told otherwise ("0") and pads
         // its size to its alignment, which would open a gap behind SEG1. The
         // section starts an output section of its own there, at a file offset
         // of a multiple of 512.
         << "#if defined(_WIN32)\n"
         << "#define CDRW_IMAGE_SECTION \"    .section cdrw_image, \\\"dr0\\\"\\n\"\n"
         << "#define CDRW_IMAGE_END \"    .text\\n\"\n"
         << "#define CDRW_ID_BLOCK_ALIGNMENT \"\"\n"
         << "#else\n"
         << "#define CDRW_IMAGE_SECTION \"    .pushsection cdrw_image, \\\"a\\\", @progbits\\n\"\n"
         << "#define CDRW_IMAGE_END \"    .popsection\\n\"\n"
         << "#define CDRW_ID_BLOCK_ALIGNMENT \"    .balign " << ID_BLOCK_ALIGNMENT << "\\n\"\n"
         << "#endif\n"
         << "asm(CDRW_IMAGE_SECTION" << (bank == 0 ? " CDRW_ID_BLOCK_ALIGNMENT" : "")
         << " R\"seg(\n";
    if (bank == 0) {
        const Bytes block = identification_block(payload, identification);
        text << "CHKSUM_AREA:\n"
             << "    .byte " << byte_list(block.data(), CHECKSUM_DIGITS) << "\n"
             << "AGID_AREA:\n"
             << "    .byte " << byte_list(block.data() + CHECKSUM_DIGITS, IDENTIFICATION_SIZE)
             << "\n";
    }
    text << "Header" << module << ":\n"
         << "    .ascii \"" << MARKER_TEXT << "\"\n";
    if (bank == 0 && is_sample(payload))
        text << "    .zero 1\n"
             << "    .ascii \"" << SAMPLE_MARK << "\"\n";
    else
        text << "    .zero " << MARKER_BLOCK_SIZE - MARKER_TEXT.size() << "\n";
    text << "DataArray" << module << ":\n"
         << "    .incbin " << assembler_string(payload_path) << ", " << bank_start(bank) << ", "
         << bank_size(bank) << "\n"
         << ")seg\" CDRW_IMAGE_END);\n";
    return text.str();
}

Bytes append_image(const Bytes &load_module, const Bytes &raw) {
    Bytes file = load_module;
    // Rounds the size up so that the identification block starts at a multiple of
    // ID_BLOCK_ALIGNMENT: were that 16, 1001 bytes would become 1008, and 1008 would stay.
    file.resize((file.size() + ID_BLOCK_ALIGNMENT - 1) / ID_BLOCK_ALIGNMENT * ID_BLOCK_ALIGNMENT,
                0);
    file.insert(file.end(), raw.begin(), raw.end());
    return file;
}

namespace {

// The checksum whose four digits, summed with `rest`, give the checksum
// itself; the digits add 192 ("0000") to 280 ("FFFF").
std::optional<std::uint16_t> self_consistent_checksum(std::uint16_t rest) {
    // The digits are part of the sum they state, so each possible digit sum is tried. With rest
    // 0x116A, a digit sum of 198 gives 0x1230, whose digits add 49 + 50 + 51 + 48 = 198, so it is
    // taken. With rest 0 no candidate fits, hence the optional.
    for (unsigned digits_sum = 4 * '0'; digits_sum <= 4 * 'F'; ++digits_sum) {
        const auto candidate = static_cast<std::uint16_t>(rest + digits_sum);
        const std::string digits = checksum_digits(candidate);
        if (byte_sum(reinterpret_cast<const std::uint8_t *>(digits.data()), digits.size(), rest) ==
            candidate)
            return candidate;
    }
    return std::nullopt;
}

} // namespace

SealedFile seal(const Bytes &payload, const std::string &identification) {
    if (identification.size() != IDENTIFICATION_SIZE &&
        identification.size() != IDENTIFICATION_SIZE - 1)
        throw ToolError("identification \"" + identification + "\" has " +
                        std::to_string(identification.size()) + " characters; it needs 5 (or 4" +
                        ", the fifth then chosen by the tool)");
    if (payload.size() > IMAGE_SIZE)
        throw ToolError("the payload has " + std::to_string(payload.size()) +
                        " bytes; the image holds at most " + std::to_string(IMAGE_SIZE));

    SealedFile sealed;
    sealed.file = payload;
    // A short payload is filled with zeros, which add nothing to the sum. The identification then
    // replaces bytes 4 to 7, whatever the payload had there; the digits and the fifth byte follow
    // once they are known.
    sealed.file.resize(IMAGE_SIZE, 0);
    std::copy_n(identification.begin(), IDENTIFICATION_SIZE - 1,
                sealed.file.begin() + CHECKSUM_DIGITS);
    // Everything but the four digits and the fifth identification byte.
    const std::uint16_t rest =
        byte_sum(sealed.file.data() + ID_BLOCK_SIZE, IMAGE_SIZE - ID_BLOCK_SIZE,
                 byte_sum(sealed.file.data() + CHECKSUM_DIGITS, IDENTIFICATION_SIZE - 1));

    // A given fifth byte is tried first. If it allows no checksum, the printable ones from space
    // to ~ are tried in turn, so the identification in the result can differ from the one asked
    // for; a caller has to read it from there.
    std::vector<std::uint8_t> fifth_bytes;
    if (identification.size() == IDENTIFICATION_SIZE)
        fifth_bytes.push_back(static_cast<std::uint8_t>(identification.back()));
    for (std::uint8_t c = 0x20; c < 0x7F; ++c)
        fifth_bytes.push_back(c);
    for (const std::uint8_t fifth : fifth_bytes) {
        const auto checksum = self_consistent_checksum(static_cast<std::uint16_t>(rest + fifth));
        if (!checksum)
            continue;
        const std::string digits = checksum_digits(*checksum);
        std::copy(digits.begin(), digits.end(), sealed.file.begin());
        sealed.file[ID_BLOCK_SIZE - 1] = fifth;
        sealed.identification =
            identification.substr(0, IDENTIFICATION_SIZE - 1) + static_cast<char>(fifth);
        return sealed;
    }
    // Every sum has a printable fifth byte; reaching here is a fault of the tool.
    throw ToolError("no fifth identification byte makes the checksum of the image come out");
}

} // namespace cdrwfw
