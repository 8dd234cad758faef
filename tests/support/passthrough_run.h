// Whole runs of a pass-through program (cdrwflash-sg, cdrwflash-win) in a
// child process of its own, against a fake of its system that logs each call,
// and what they left: exit, final screen, transcript, the fake's log.
#pragma once

#include "ports/hosted/terminal_console_setup.h"
#include "temp_folder.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace support {

using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const std::filesystem::path &path);
std::string read_text(const std::filesystem::path &path);
void write_bytes(const std::filesystem::path &path, const Bytes &bytes);

// A directory of its own for one run, removed with the object.
struct RunDir : cdrwfw::TempFolder {
    RunDir() : TempFolder("cdrw-run") {}
};

struct Outcome {
    int status = -1;    // exit status, when the run exited
    int signal = 0;     // the signal that ended it, when one did
    std::string screen; // the final screen's 25 rows of text
    std::string out;    // the transcript
    std::string err;    // standard error
    std::vector<std::string> log;

    std::vector<std::string> lines_starting(const std::string &start) const;
    // The bank byte of every MODE SELECT that reached the drive, from the
    // log's "io NODE CDB ..." lines.
    std::vector<std::string> banks() const;
    bool has(const std::string &text) const { return screen.find(text) != std::string::npos; }
    // The screen's rows, blank ones left out.
    std::vector<std::string> rows() const;
    // Where in the log the first (last) line starting so stands; log.size()
    // if none.
    size_t first(const std::string &start) const;
    size_t last(const std::string &start) const;
};

// How a program sets up its console from the test's: the setup as it is,
// or with what the program adds (cdrwflash-sg's echo of the answers).
using ConsoleSetupOf = host::ConsoleSetup (*)(host::ConsoleSetup);

// Runs `body` (which installs the fake and starts the program) in a child
// with the console writing dir/out and dir/screen and reading `input`,
// standard error going to dir/err; the fake writes its log to dir/log.
Outcome run_in_child(const cdrwfw::TempFolder &dir, const std::string &input,
                     const std::function<void()> &body, ConsoleSetupOf console = nullptr);

// Where a dry run did not end as the real run against the same model: its
// screen and transcript (the download's duration aside), status and the
// opens of the drive. Empty when it did.
std::vector<std::string> differences_from_real_run(const Outcome &dry, const Outcome &real);

// What a dry run says at its end on standard error.
constexpr const char *NOTHING_SENT = "nothing was sent to the drive but INQUIRY and MODE SENSE";

// What a dry run may send: each command a real run sends to a drive before
// that drive's first bank, from the fake's "io NODE CDB ..." lines.
std::vector<std::string> sent_before_download(const Outcome &real);

// A dry run's saved copy replayed: the host program `cdrwflash` on the
// machine file, its status and final screen.
struct Replay {
    int status = -1;
    std::string screen;
};
Replay replay(const cdrwfw::TempFolder &dir, const char *cdrwflash,
              const std::filesystem::path &machine, const std::string &firmware_file);

// On the carrier's thread, for a fake of the system: waits for the
// program's busy indicator to turn (whether it did), or for the notice that
// the upgrade must not be interrupted.
bool indicator_turned();
void wait_for_notice();

// The program's argv: its name, then `args`.
class Arguments {
  public:
    Arguments(const std::string &program, const std::vector<std::string> &args);
    int count() const { return static_cast<int>(words_.size()); }
    char **values() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char *> pointers_;
};

} // namespace support
