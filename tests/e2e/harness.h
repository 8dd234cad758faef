// Runs the real cdrwflash executable on an emulated machine and reads back
// what it left: exit status, transcript, final screen, port trace and the
// emulated drives' flash files.
#pragma once

#include "temp_folder.h"
#include "tests/support/firmware_files.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const Bytes &bytes);
void write_text(const std::filesystem::path &path, const std::string &text);

// A directory of its own for one test's fixtures, removed with the object.
struct TempDir : cdrwfw::TempFolder {
    TempDir() : TempFolder("cdrw-e2e") {}
};

// The final screen: 25 rows of text and of attributes, 80 columns each.
class Screen {
  public:
    static constexpr int ROWS = 25;
    static constexpr int COLUMNS = 80;

    static Screen parse(const std::string &file_text);

    // Row counted from 1, as the console counts it; trailing blanks trimmed.
    const std::string &row(int row) const { return text_.at(row - 1); }
    // Attribute of the cell at column, row (both from 1).
    std::uint8_t attribute(int column, int row) const;
    // All rows joined with "\n", trailing empty rows dropped.
    std::string text() const;
    // The first row (from 1) that contains the text, or 0.
    int find_row(const std::string &needle) const;
    // The attribute of every non-blank cell of the first occurrence of the
    // text; empty when it does not stand on the screen or its cells differ.
    std::optional<std::uint8_t> attribute_of(const std::string &needle) const;

  private:
    std::vector<std::string> text_;
    std::vector<std::vector<std::uint8_t>> attributes_;
};

struct TraceEvent {
    std::uint64_t microseconds = 0;
    std::string op;         // inb, outb, inw, outw, int
    std::uint32_t port = 0; // the vector for int
    std::uint32_t value = 0;
};

class Trace {
  public:
    static Trace parse(const std::string &file_text);

    const std::vector<TraceEvent> &events() const { return events_; }
    // Values written with outb to the port, in order.
    std::vector<std::uint32_t> byte_writes(std::uint32_t port) const;
    // The 12-byte command packets sent on the channel with this base port:
    // the six words written to the data port after a PACKET command.
    std::vector<Bytes> packets(std::uint32_t base_port) const;
    // Commands written to the channel's command register, in order.
    std::vector<std::uint32_t> commands(std::uint32_t base_port) const;
    // Commands addressed to one position (0..3): the channel's command
    // register written while the drive select named that device.
    std::vector<TraceEvent> position_commands(int position) const;
    std::uint64_t last_microseconds() const {
        return events_.empty() ? 0 : events_.back().microseconds;
    }

  private:
    std::vector<TraceEvent> events_;
};

struct Invocation {
    std::vector<std::string> args;      // after the program name
    std::string input;                  // standard input, then its end
    std::optional<std::string> machine; // machine description text; none: the default machine
    std::filesystem::path program;      // empty: the built cdrwflash
    std::filesystem::path cwd;          // empty: the fixture directory
    std::vector<std::pair<std::string, std::string>> env;
};

struct Outcome {
    int status = -1; // exit status as the shell sees it, 0..255
    // In-process runs only: the interrupt vectors whose entry at the end
    // differs from the one the run found.
    std::optional<std::vector<int>> changed_vectors;
    // In-process runs only: the in-service registers of the master and the
    // slave interrupt controller at the end.
    std::optional<std::array<std::uint8_t, 2>> in_service;
    std::string out; // standard output: the transcript
    std::string err;
    Screen screen;
    Trace trace;
    double host_seconds = 0;
};

inline Invocation invoke(std::vector<std::string> args,
                         std::optional<std::string> machine = std::nullopt,
                         std::string input = "") {
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.machine = std::move(machine);
    invocation.input = std::move(input);
    return invocation;
}

// Runs the executable in dir (machine file, screen and trace files land
// there). Fails the calling test with a message when it cannot run or hangs.
Outcome run(const TempDir &dir, const Invocation &invocation);

// The same run as the executable's, in a child process that calls the
// utility's main itself with this argv[0] (any path, DOS style), and
// compares the whole vector table at the end with the one the run found.
Outcome run_in_process(const TempDir &dir, const Invocation &invocation, const std::string &argv0);

// The executable's run, then the same run in process, which must leave the
// same screen and status; the result is the executable's with the vectors
// that the in-process run saw changed.
Outcome run_twice(const TempDir &dir, const Invocation &invocation);

std::filesystem::path cdrwflash_path();
// A host path written as DOS writes it, with backslashes.
std::string dos_path(const std::filesystem::path &path);
// The 262144 payload bytes the build put into the executable.
Bytes build_payload();

// --- The time a download took ---------------------------------------------------

// "Elapsed time spent:SECONDS.MICROSECONDS sec", six digits behind the point.
bool is_elapsed_row(const std::string &row);
// The text without what follows "Elapsed time spent:" on its row, which
// differs between two runs of the same download.
std::string without_elapsed(const std::string &text);

// --- Firmware file fixtures ---------------------------------------------------

using cdrwfw::BANK_SIZE;
using cdrwfw::byte_sum;
using cdrwfw::checksum_digits;
using cdrwfw::IMAGE_SIZE;
using cdrwtest::pattern;
using cdrwtest::seal;

// The default machine of the host build, written out: a disk at 0, the
// CD-RW at 1, 2 and 3 empty.
std::string default_machine(const std::filesystem::path &flash);

} // namespace e2e
