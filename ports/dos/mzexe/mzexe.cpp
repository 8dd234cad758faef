// mzexe: makes an MZ executable of the DOS build's linked ELF file, and
// appends files behind the load module that DOS does not load (the firmware
// image travels there).
//
//   mzexe PROGRAM.ELF OUTPUT.EXE [APPENDED_FILE...]
//
// The load module is the ELF file's loadable segments placed at their load
// addresses: the code from 0, then the data segment at a paragraph boundary
// (both are linked from offset 0 of their own segment, so only the load
// addresses tell them apart). It starts with a layout block written by the
// linker: the
// magic "CDRWDOS1", then four little-endian 32-bit words: the entry offset in
// the code segment, the data segment's distance from the code in paragraphs,
// the data segment's bytes in the file, and the end of the stack (the data
// segment's whole size in memory).
//
// Each appended file starts at a multiple of 256 bytes in the output, zero
// bytes filling the gap. For the firmware image that keeps the marker text
// of each of its seven marker blocks within one 40960-byte chunk of the
// file, as the bank search needs, whatever size the load module has.
#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::size_t PARAGRAPH = 16;
constexpr std::size_t PAGE = 512;
constexpr std::size_t HEADER_PARAGRAPHS = 2;
constexpr std::size_t HEADER_SIZE = HEADER_PARAGRAPHS * PARAGRAPH;
constexpr std::size_t RELOCATION_TABLE_OFFSET = 0x1C;
constexpr std::uint32_t SEGMENT_SIZE = 0x10000;
// Pushes change only SP: a stack ending at 64 KB would wrap under ESP.
constexpr std::uint32_t HIGHEST_STACK_TOP = 0xFFF0;
// Conventional memory that DOS can give a program at most.
constexpr std::size_t LARGEST_PROGRAM = 640 * 1024;
constexpr std::size_t APPENDED_ALIGNMENT = 256;
constexpr std::array<char, 8> LAYOUT_MAGIC = {'C', 'D', 'R', 'W', 'D', 'O', 'S', '1'};

struct Layout {
    std::uint32_t entry;
    std::uint32_t data_paragraph;
    std::uint32_t data_file_size;
    std::uint32_t stack_top;
};

std::vector<std::uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t word32(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t word16(const std::vector<std::uint8_t> &bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// ELF32 little-endian i386 executable: the fields read here.
constexpr std::array<std::uint8_t, 6> ELF_IDENT = {0x7F,           'E', 'L', 'F',
                                                   1 /* 32-bit */, 1 /* little-endian */};
constexpr std::size_t ELF_HEADER_SIZE = 52;
constexpr std::size_t ELF_PROGRAM_HEADERS = 28; // e_phoff
constexpr std::size_t ELF_PROGRAM_HEADER_SIZE = 42;
constexpr std::size_t ELF_PROGRAM_HEADER_COUNT = 44;
constexpr std::size_t ELF_SMALLEST_PROGRAM_HEADER = 32;
constexpr std::uint32_t PT_LOAD = 1;

// The loadable segments at their load addresses, gaps as zero bytes; the
// uninitialised tail of a segment is not part of the file.
std::vector<std::uint8_t> load_module(const std::vector<std::uint8_t> &elf,
                                      const std::string &path) {
    if (elf.size() < ELF_HEADER_SIZE ||
        !std::equal(ELF_IDENT.begin(), ELF_IDENT.end(), elf.begin()))
        throw std::runtime_error(path + ": not a 32-bit little-endian ELF file");
    const std::uint32_t table = word32(elf, ELF_PROGRAM_HEADERS);
    const std::uint16_t entry_size = word16(elf, ELF_PROGRAM_HEADER_SIZE);
    const std::uint16_t count = word16(elf, ELF_PROGRAM_HEADER_COUNT);
    if (entry_size < ELF_SMALLEST_PROGRAM_HEADER ||
        table + static_cast<std::size_t>(entry_size) * count > elf.size())
        throw std::runtime_error(path + ": program header table outside the file");
    std::vector<std::uint8_t> module;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::size_t header = table + static_cast<std::size_t>(entry_size) * i;
        if (word32(elf, header) != PT_LOAD)
            continue;
        const std::uint32_t offset = word32(elf, header + 4);
        const std::uint32_t load_address = word32(elf, header + 12);
        const std::uint32_t file_size = word32(elf, header + 16);
        if (file_size == 0)
            continue;
        if (static_cast<std::size_t>(offset) + file_size > elf.size())
            throw std::runtime_error(path + ": segment " + std::to_string(i) +
                                     " lies outside the file");
        if (static_cast<std::size_t>(load_address) + file_size > LARGEST_PROGRAM)
            throw std::runtime_error(path + ": segment " + std::to_string(i) +
                                     " loads above conventional memory");
        if (module.size() < static_cast<std::size_t>(load_address) + file_size)
            module.resize(static_cast<std::size_t>(load_address) + file_size, 0);
        std::copy(elf.begin() + offset, elf.begin() + offset + file_size,
                  module.begin() + load_address);
    }
    return module;
}

Layout read_layout(const std::vector<std::uint8_t> &module, const std::string &path) {
    constexpr std::size_t LAYOUT_SIZE = LAYOUT_MAGIC.size() + 4 * 4;
    if (module.size() < LAYOUT_SIZE ||
        !std::equal(LAYOUT_MAGIC.begin(), LAYOUT_MAGIC.end(), module.begin()))
        throw std::runtime_error(path + ": no layout block \"CDRWDOS1\" at the start");
    const Layout layout{word32(module, 8), word32(module, 12), word32(module, 16),
                        word32(module, 20)};
    const std::size_t code_size = layout.data_paragraph * PARAGRAPH;
    if (code_size > SEGMENT_SIZE)
        throw std::runtime_error(path + ": code of " + std::to_string(code_size) +
                                 " bytes exceeds its 64 KB segment");
    if (layout.entry >= code_size)
        throw std::runtime_error(path + ": entry offset " + std::to_string(layout.entry) +
                                 " lies outside the code");
    if (layout.stack_top > HIGHEST_STACK_TOP || layout.data_file_size > layout.stack_top)
        throw std::runtime_error(path + ": data segment of " + std::to_string(layout.stack_top) +
                                 " bytes (" + std::to_string(layout.data_file_size) +
                                 " in the file) does not fit in 64 KB");
    return layout;
}

void put16(std::vector<std::uint8_t> &out, std::size_t at, std::size_t value) {
    if (value > 0xFFFF)
        throw std::runtime_error("MZ header field out of range: " + std::to_string(value));
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::vector<std::uint8_t> mz_header(const Layout &layout, std::size_t load_size) {
    const std::size_t image_size = HEADER_SIZE + load_size;
    const std::size_t extra_memory = layout.stack_top - layout.data_file_size;
    const std::size_t extra_paragraphs = (extra_memory + PARAGRAPH - 1) / PARAGRAPH;

    std::vector<std::uint8_t> header(HEADER_SIZE, 0);
    header[0] = 'M';
    header[1] = 'Z';
    put16(header, 0x02, image_size % PAGE);              // bytes in the last page
    put16(header, 0x04, (image_size + PAGE - 1) / PAGE); // pages, the last one partly
    put16(header, 0x06, 0);                              // no relocations
    put16(header, 0x08, HEADER_PARAGRAPHS);
    put16(header, 0x0A, extra_paragraphs);      // least memory beyond the module
    put16(header, 0x0C, extra_paragraphs);      // and no more: the rest stays free
    put16(header, 0x0E, layout.data_paragraph); // SS, from the load segment
    put16(header, 0x10, layout.stack_top);      // SP
    put16(header, 0x14, layout.entry);          // IP
    put16(header, 0x16, 0);                     // CS, from the load segment
    put16(header, 0x18, RELOCATION_TABLE_OFFSET);
    return header;
}

void run(int argc, char **argv) {
    if (argc < 3)
        throw std::runtime_error("usage: mzexe PROGRAM.ELF OUTPUT.EXE [APPENDED_FILE...]");
    const std::string module_path = argv[1];
    std::vector<std::uint8_t> module = load_module(read_file(module_path), module_path);
    const Layout layout = read_layout(module, module_path);

    // The module ends with the data segment's last initialised byte.
    const std::size_t load_size = layout.data_paragraph * PARAGRAPH + layout.data_file_size;
    if (module.size() > load_size)
        throw std::runtime_error(module_path + ": " + std::to_string(module.size()) +
                                 " bytes, more than the " + std::to_string(load_size) +
                                 " that its layout block describes");
    module.resize(load_size, 0);
    if (load_size + layout.stack_top > LARGEST_PROGRAM)
        throw std::runtime_error(module_path + ": too large for conventional memory");

    const std::string output_path = argv[2];
    std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot create " + output_path);
    const std::vector<std::uint8_t> header = mz_header(layout, load_size);
    out.write(reinterpret_cast<const char *>(header.data()),
              static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char *>(module.data()),
              static_cast<std::streamsize>(module.size()));
    std::size_t written = header.size() + module.size();
    for (int i = 3; i < argc; ++i) {
        const std::vector<std::uint8_t> appended = read_file(argv[i]);
        const std::vector<char> padding(
            (APPENDED_ALIGNMENT - written % APPENDED_ALIGNMENT) % APPENDED_ALIGNMENT, 0);
        out.write(padding.data(), static_cast<std::streamsize>(padding.size()));
        written += padding.size() + appended.size();
        out.write(reinterpret_cast<const char *>(appended.data()),
                  static_cast<std::streamsize>(appended.size()));
    }
    if (!out.flush())
        throw std::runtime_error("cannot write " + output_path);
}

} // namespace

int main(int argc, char **argv) {
    try {
        run(argc, argv);
    } catch (const std::exception &error) {
        std::cerr << "mzexe: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
