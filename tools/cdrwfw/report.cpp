#include "report.h"

#include "cdrw_version.h"
#include "reading.h"
#include "utility_view.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cdrwfw {

namespace {

std::string checksum_text(std::uint16_t checksum) {
    return "0x" + checksum_digits(checksum);
}

// The version text the build put into the program, up to its zero byte.
void describe_version(const Bytes &file, std::ostringstream &out) {
    constexpr std::string_view prefix = CDRW_VERSION_TAG_PREFIX;
    constexpr std::size_t LONGEST_VERSION = 80;
    const auto at = std::search(file.begin(), file.end(), prefix.begin(), prefix.end());
    if (at == file.end()) {
        out << "program version: none in the file (a build before 1.0.0, or not the utility)\n";
        return;
    }
    const std::size_t start = static_cast<std::size_t>(at - file.begin()) + prefix.size();
    // Bounds the loop below when no zero byte follows: with start at 1000 in a file of 1050 bytes
    // it stops at 1050, not at 1080.
    const std::size_t limit = std::min(file.size(), start + LONGEST_VERSION);
    std::size_t end = start;
    while (end < limit && file[end] != 0)
        ++end;
    out << "program version: " << printable(file.data() + start, end - start) << "\n";
}

// Expects a search without a read error. The chunk number is a whole division by 40960, so a
// marker at 100000 lies in chunk 2. Banks that were not found keep the data address 0 they were
// initialised with, which is why the last lines speak of offset 0.
void describe_search(const SearchResult &search, std::ostringstream &out) {
    out << "bank search:\n";
    for (int bank = 0; bank < search.banks_found; ++bank) {
        const std::uint32_t marker = search.markers[static_cast<std::size_t>(bank)];
        out << "  bank " << bank << ": marker block at " << hex_offset(marker) << " (chunk "
            << marker / CHUNK_SIZE << "), data at "
            << hex_offset(search.data_address[static_cast<std::size_t>(bank)]) << ", "
            << bank_size(bank) << " bytes\n";
    }
    if (search.banks_found == BANKS - 1)
        out << "  bank " << BANKS - 1
            << ": no marker block found; the utility reads it from offset 0\n";
    else if (search.banks_found < BANKS)
        out << "  banks " << search.banks_found << " to " << BANKS - 1
            << ": no marker block found; the utility reads them from offset 0\n";
}

void describe_identification(const ImageView &view, std::ostringstream &out) {
    // Only an executable gets here, since a firmware file keeps agid_ptr at 0. The search
    // subtracts the block's nine bytes from the first marker in unsigned arithmetic, so a marker
    // at 4 wraps to 0xFFFFFFFB; the cast to a signed value prints that as -5.
    if (!view.id_offset) {
        out << "identification block: would lie ahead of the file's first byte (offset "
            << static_cast<std::int32_t>(view.search.agid_ptr) << "); the utility's seek fails\n";
        return;
    }
    // If the search found no bank, the offset is 0 as well, and what is shown are the file's first
    // nine bytes.
    out << "identification block at " << hex_offset(static_cast<std::size_t>(*view.id_offset))
        << ": checksum digits \"" << printable(view.id_block.data(), CHECKSUM_DIGITS)
        << "\", identification \""
        << printable(view.id_block.data() + CHECKSUM_DIGITS, IDENTIFICATION_SIZE) << "\"\n";
}

// What the identification block lets the utility do: how it reads digits
// that are not hexadecimal, and whether port mode can take the file.
void describe_identification_use(const ImageView &view, std::ostringstream &out) {
    // Without an offset the block holds only its initial zeros. They would pass for four zero
    // bytes and wrongly report port mode as possible.
    if (!view.id_offset)
        return;
    for (const std::string &note : checksum_digit_notes(view))
        out << "note: " << note << "\n";
    if (view.container == Container::executable)
        return; // port mode always names a file
    if (fits_port_mode(view))
        out << "port mode: possible, and detection; the identification begins with four blanks "
               "or four zero bytes, which fit a drive whose revision no detection read\n";
    else
        out << "port mode: not possible, only detection; with a drive position the utility "
               "compares the identification with an empty revision and ends with \"This "
               "firmware version can not be updated.\"\n";
}

} // namespace

Report describe(const std::string &name, const Bytes &file, const Reading &reading) {
    Report report;
    std::ostringstream out;
    const ImageView view = view_image_as(file, reading.container);
    if (view.container == Container::executable) {
        out << name << ": " << file.size()
            << " bytes, read as the utility's own executable, as it reads itself when started "
               "with no argument ("
            << reading.why << ")\n";
        describe_version(file, out);
        if (view.search.read_error) {
            out << "bank search: a read delivers no byte; the utility ends with \"Read file "
                   "error\"\n";
            report.text = out.str();
            report.sound = false;
            return report;
        }
        describe_search(view.search, out);
        if (!view.search.markers.empty() && holds_sample_mark(file, view.search.markers[0]))
            out << "built-in image: the build's sample (\"" << SAMPLE_MARK
                << "\" in the first marker block), not firmware; only the emulated PC takes "
                   "it, a program that reaches a real drive refuses it\n";
        report.sound = view.search.banks_found == BANKS;
    } else {
        out << name << ": " << file.size()
            << " bytes, read as an external firmware file, as the utility reads a file named on "
               "its command line ("
            << reading.why << ")\n";
        out << "image: the file's first " << view.image_bytes_in_file << " bytes";
        if (view.image_bytes_in_file < IMAGE_SIZE)
            out << ", then " << IMAGE_SIZE - view.image_bytes_in_file << " zero bytes";
        if (file.size() > IMAGE_SIZE)
            out << "; the " << file.size() - IMAGE_SIZE << " bytes behind them are not read";
        out << "\n";
    }
    describe_identification(view, out);
    describe_identification_use(view, out);
    out << "stored checksum:   " << checksum_text(view.stored) << "\n";
    if (view.read_failure) {
        out << "computed checksum: none; the bank loop ends with \"Read file error\": "
            << *view.read_failure << "\n";
        report.sound = false;
    } else {
        const bool match = view.id_offset && view.stored == view.computed;
        out << "computed checksum: " << checksum_text(view.computed)
            << (match ? " (matches)" : " (differs: the utility refuses the last bank)") << "\n";
        report.sound = report.sound && match;
    }
    if (view.container == Container::executable) {
        const Layout layout = check_layout(file, std::nullopt);
        if (layout.violations.empty())
            out << "layout rules: all four met\n";
        for (const Violation &violation : layout.violations)
            out << violation.text << "\n";
        report.sound = report.sound && layout.violations.empty();
    }
    report.text = out.str();
    return report;
}

Report check(const std::string &name, const Bytes &file,
             const std::optional<ExpectedImage> &expected) {
    Report report;
    std::ostringstream out;
    const Layout layout = check_layout(file, expected);
    for (const Violation &violation : layout.violations)
        out << name << ": " << violation.text << "\n";

    const ImageView view = view_image(file);
    if (view.container != Container::executable || view.search.read_error) {
        out << name << ": bank search: no marker block found\n";
    } else {
        if (view.search.banks_found != BANKS)
            out << name << ": bank search: finds " << view.search.banks_found
                << " of the seven marker blocks\n";
        const std::size_t common = std::min(layout.markers.size(), view.search.markers.size());
        for (std::size_t bank = 0; bank < common; ++bank)
            if (view.search.markers[bank] != layout.markers[bank])
                out << name << ": bank search: takes bank " << bank << " from "
                    << hex_offset(view.search.markers[bank]) << ", its marker block is at "
                    << hex_offset(layout.markers[bank]) << "\n";
        // A short last read leaves the chunk before it in the buffer, so the
        // search can take a bank from a marker block it has read already.
        for (std::size_t bank = common; bank < view.search.markers.size(); ++bank)
            out << name << ": bank search: takes bank " << bank << " from "
                << hex_offset(view.search.markers[bank]) << ", where the file has no marker block "
                << "of its own\n";
        if (view.read_failure)
            out << name << ": bank loop: " << *view.read_failure << "\n";
        else if (!view.id_offset || view.stored != view.computed)
            out << name << ": checksum: stored " << checksum_text(view.stored)
                << ", the banks the utility reads sum to " << checksum_text(view.computed) << "\n";
    }
    report.text = out.str();
    report.sound = report.text.empty();
    if (report.sound)
        report.text = name + ": seven banks, layout rules met, checksum " +
                      checksum_text(view.computed) + " matches\n";
    return report;
}

bool holds_sample(const Bytes &program) {
    const ImageView view = view_image_as(program, Container::executable);
    return !view.search.markers.empty() && holds_sample_mark(program, view.search.markers[0]);
}

Report judge(const std::string &name, const Bytes &file, const Reading &reading) {
    if (reading.container == Container::executable) {
        Report report = check(name, file, std::nullopt);
        if (report.sound && holds_sample(file)) {
            report.sound = false;
            report.text = name + ": the image inside is the build's sample, not firmware: a "
                                 "program that reaches a real drive refuses it (cdrwfw embed "
                                 "puts a firmware file inside)\n";
        }
        return report;
    }
    Report report;
    const ImageView view = view_image_as(file, Container::firmware_file);
    std::ostringstream out;
    if (file.empty())
        out << name << ": empty: no identification block, no image\n";
    else if (view.read_failure)
        out << name << ": bank loop: " << *view.read_failure << "\n";
    else if (view.stored != view.computed)
        out << name << ": checksum: stored " << checksum_text(view.stored) << ", the image sums to "
            << checksum_text(view.computed) << ": the utility refuses the last bank\n";
    report.text = out.str();
    report.sound = report.text.empty();
    if (report.sound)
        report.text = name + ": a firmware file, identification \"" +
                      printable(view.id_block.data() + CHECKSUM_DIGITS, IDENTIFICATION_SIZE) +
                      "\", checksum " + checksum_text(view.computed) + " matches\n";
    return report;
}

Bytes read_file(const std::string &path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::is_directory(status))
        throw FileError(path + ": is a directory, not a file");
    // Opening a FIFO with no writer would wait for ever.
    if (std::filesystem::is_fifo(status) || std::filesystem::is_socket(status))
        throw FileError(path + ": " + (std::filesystem::is_fifo(status) ? "a FIFO" : "a socket") +
                        ", not a regular file or a device");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw FileError(path + ": cannot open: " + std::strerror(errno));
    // The stream reports a failing read by throwing from inside the iterator.
    try {
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            throw FileError(path + ": cannot read: " + std::strerror(errno));
        return bytes;
    } catch (const std::ios_base::failure &) {
        throw FileError(path + ": cannot read: " + std::strerror(errno));
    }
}

void write_file(const std::string &path, const Bytes &bytes) {
    // Placed beside the target, so the rename stays within one directory and needs no copying
    // between file systems.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw FileError(temporary + ": cannot create: " + std::strerror(errno));
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so a full disk may show only now; the state is
        // therefore tested after it.
        out.close();
        if (!out)
            throw FileError(temporary + ": cannot write: " + std::strerror(errno));
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, because remove may change errno.
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw FileError(path + ": cannot replace: " + reason);
    }
}

} // namespace cdrwfw
