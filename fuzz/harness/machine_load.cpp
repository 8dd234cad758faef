/*
 * Passes a text to the machine file loader through a file in memory and judges the outcome. A
 * refusal is tested by loading the text twice more, cut just before and just after the line it
 * names. All loads share one file and so one path, which lets refusals be compared as whole
 * strings. A configuration that loads can then be run with the utility by replay_machine.
 */
#include "fuzz/harness/machine_load.h"

#include "emupc/machine_file.h"
#include "fuzz/harness/fixtures.h"
#include "fuzz/harness/promises.h"
#include "fuzz/harness/run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace fuzz {

namespace {

constexpr int kPromise = 10;

// One file in memory for the process, its content replaced for every load.
class MemoryFile {
  public:
    // A failure here or in hold is the host system's, not a finding about the loader, so it aborts
    // without naming a promise.
    MemoryFile() : fd_(memfd_create("machine", MFD_CLOEXEC)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        // The loader takes a path, not a descriptor; on Linux this one opens the memory file for
        // as long as the descriptor stays open.
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    void hold(const std::string &text) {
        // Emptied first, or a 10-byte text after a 100-byte one would keep 90 old bytes at its
        // end. Writing at offset 0 leaves the descriptor's own position out of it.
        if (::ftruncate(fd_, 0) != 0 ||
            ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            std::perror("the machine file in memory");
            std::abort();
        }
    }
    const std::string &path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

MemoryFile &memory_file() {
    static MemoryFile file;
    return file;
}

struct Loaded {
    std::optional<emupc::MachineConfig> config;
    std::string refusal;
};

Loaded load(const std::string &text) {
    memory_file().hold(text);
    try {
        return {emupc::load_machine_file(memory_file().path()), ""};
    } catch (const emupc::MachineFileError &error) {
        return {std::nullopt, error.what()};
    } catch (const std::exception &error) {
        broken_promise(kPromise, std::string("the loader threw, not refused: ") + error.what());
    }
}

// A last line without a line end counts too: "a\nb" and "a\nb\n" both have two lines, and an empty
// text has none.
size_t line_count(const std::string &text) {
    const size_t ends = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    return ends + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The first `lines` lines, each with its line end.
std::string first_lines(const std::string &text, size_t lines) {
    size_t end = 0;
    for (size_t n = 0; n < lines && end < text.size(); ++n) {
        const size_t line_end = text.find('\n', end);
        end = line_end == std::string::npos ? text.size() : line_end + 1;
    }
    return text.substr(0, end);
}

// The line number of "FILE:LINE: what".
size_t refused_line(const std::string &refusal) {
    const std::string file = memory_file().path() + ":";
    size_t at = file.size();
    while (at < refusal.size() && std::isdigit(static_cast<unsigned char>(refusal[at])))
        ++at;
    // The prefix comparison must stay first: for a refusal shorter than the prefix, the comparison
    // at `at` would throw. The limit of nine digits keeps the number within what std::stoul can
    // return.
    if (refusal.compare(0, file.size(), file) != 0 || at == file.size() ||
        refusal.compare(at, 2, ": ") != 0 || at - file.size() > 9)
        broken_promise(kPromise, "refused, but not with FILE:LINE: what: " + refusal);
    if (refusal.find('\n') != std::string::npos)
        broken_promise(kPromise, "a refusal of more than one line: " + refusal);
    return std::stoul(refusal.substr(file.size(), at - file.size()));
}

} // namespace

std::optional<emupc::MachineConfig> load_machine_text(const std::string &text) {
    Loaded loaded = load(text);
    if (loaded.config)
        return loaded.config;
    const size_t line = refused_line(loaded.refusal);
    // Lines count from 1. Zero must be stopped here, since line - 1 below would wrap to a huge
    // count.
    if (line == 0 || line > line_count(text))
        broken_promise(kPromise, "refused at line " + std::to_string(line) + " of " +
                                     std::to_string(line_count(text)) + ": " + loaded.refusal);
    const Loaded ahead = load(first_lines(text, line - 1));
    if (!ahead.config)
        broken_promise(kPromise,
                       "refused at line " + std::to_string(line) +
                           ", but the lines ahead of it are refused already: " + ahead.refusal);
    // The whole message must match, line number included, so nothing after the named line may
    // influence the refusal.
    const Loaded with_it = load(first_lines(text, line));
    if (with_it.refusal != loaded.refusal)
        broken_promise(kPromise, "refused as a whole with \"" + loaded.refusal + "\", its first " +
                                     std::to_string(line) + " lines with \"" + with_it.refusal +
                                     "\"");
    return std::nullopt;
}

void replay_machine(emupc::MachineConfig config) {
    // Built once and kept, since every replay runs on the same executable; each setup gets its own
    // copy.
    static const std::vector<uint8_t> own_file = executable_file();
    for (emupc::PositionConfig &position : config.positions)
        position.cdrw.flash_path.clear();
    RunSetup setup;
    setup.machine = std::move(config);
    // Makes judge_run stop after the vectors, masks, exit status and open file, without counting
    // upgrades.
    setup.machine_drives = true;
    setup.files.add(kProgramPath, MemFile{own_file});
    Script no_decisions;
    run_utility(setup, no_decisions);
}

} // namespace fuzz
