/*
 * Forks a child for each run and turns the files it leaves into plain values that a test can
 * check. run_in_child points the console at files in the run's folder, calls the body, waits for
 * the child to end, then reads the screen, transcript, standard error and log into an Outcome. The
 * Outcome queries and the two comparison helpers work on that text alone, matching log lines by
 * how they start. replay follows the same fork, wait and read path but executes another program.
 * The indicator and notice waits instead watch state shared between threads inside the child.
 */
#include "passthrough_run.h"

#include "drive_answer.h"
#include "ports/hosted/terminal_console.h"
#include "ports/passthrough/core.h"
#include "shared/progress.h"
#include "whole_file.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

namespace support {

namespace fs = std::filesystem;

namespace {
constexpr int SCREEN_ROWS = 25;
constexpr int NOT_ENDED_STATUS = 99; // the program returned instead of exiting
constexpr int NO_STDERR_STATUS = 98; // standard error could not be caught
constexpr int THREW_STATUS = 97;     // the body in the child threw
// An offset in hex digits, two to a byte: skipping 12 digits passes bytes 0 to 5, so the two
// digits taken next are byte 6.
constexpr size_t CDB_BANK_DIGITS = 12;

// The download's duration is the drive's, not the upgrade's.
// (A hand-written scan: <regex> alone was a third of this file's compile time.)
std::string without_elapsed_time(const std::string &text) {
    static const std::string head = "Elapsed time spent:";
    static const std::string tail = " sec";
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(head, from)) != std::string::npos;) {
        size_t end = at + head.size();
        while (end < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
            ++end;
        // Without both a number and the tail this is no duration, so the text is copied unchanged.
        // The scan resumes at end, past the head, or it would find the same match for ever.
        if (end == at + head.size() || text.compare(end, tail.size(), tail) != 0) {
            out.append(text, from, end - from);
            from = end;
            continue;
        }
        // "Elapsed time spent:12.5 sec" becomes "Elapsed time spent:(time) sec", so runs of
        // different length compare equal.
        out.append(text, from, at - from).append(head).append("(time)").append(tail);
        from = end + tail.size();
    }
    return out.append(text, from, std::string::npos);
}
} // namespace

Bytes read_bytes(const fs::path &path) {
    return support::read_whole_file<Bytes>(path);
}

std::string read_text(const fs::path &path) {
    return support::read_whole_file<std::string>(path);
}

void write_bytes(const fs::path &path, const Bytes &bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
}

std::vector<std::string> Outcome::lines_starting(const std::string &start) const {
    std::vector<std::string> found;
    for (const std::string &line : log)
        if (line.rfind(start, 0) == 0)
            found.push_back(line);
    return found;
}

std::vector<std::string> Outcome::banks() const {
    std::vector<std::string> found;
    for (const std::string &line : lines_starting("io ")) {
        std::istringstream fields(line);
        std::string io, node, cdb;
        fields >> io >> node >> cdb;
        // 55 is the operation code of MODE SELECT(10). Such a line needs at least 12 digits of
        // CDB, or substr throws.
        if (cdb.rfind("55", 0) == 0)
            found.push_back(cdb.substr(CDB_BANK_DIGITS, 2));
    }
    return found;
}

std::vector<std::string> Outcome::rows() const {
    std::vector<std::string> found;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            found.push_back(line);
    return found;
}

size_t Outcome::first(const std::string &start) const {
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].rfind(start, 0) == 0)
            return i;
    // An absent line gets an index past every present one, so a test of order should also check
    // that the line was found.
    return log.size();
}

size_t Outcome::last(const std::string &start) const {
    // The test compares before it decrements, so the body sees size - 1 down to 0 and the unsigned
    // index ends the loop without wrapping into it.
    for (size_t i = log.size(); i-- > 0;)
        if (log[i].rfind(start, 0) == 0)
            return i;
    return log.size();
}

Outcome run_in_child(const cdrwfw::TempFolder &dir, const std::string &input,
                     const std::function<void()> &body, ConsoleSetupOf console) {
    // The temporary stream closes at the end of this statement, so the input is complete on disk
    // before the child opens it.
    std::ofstream(dir / "input") << input;
    const fs::path log = dir / "log";
    // A log left by an earlier run in the same folder would otherwise be read as this run's.
    fs::remove(log);
    // Output still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        host::ConsoleSetup setup;
        setup.output = std::fopen((dir / "out").c_str(), "w");
        setup.input = std::fopen((dir / "input").c_str(), "r");
        setup.screen_file = (dir / "screen").string();
        if (std::freopen((dir / "err").c_str(), "w", stderr) == nullptr)
            _exit(NO_STDERR_STATUS);
        host::console_start(console != nullptr ? console(setup) : setup);
        // A fixture that throws in the child ends the child: it must not go
        // on running the parent's remaining tests.
        try {
            body();
        } catch (const std::exception &error) {
            std::fprintf(stderr, "the child's body threw: %s\n", error.what());
            // _exit flushes no stdio buffers, so the message has to be pushed out first.
            std::fflush(stderr);
            _exit(THREW_STATUS);
        }
        // Reached only when the body returns. _exit keeps the child out of the parent's remaining
        // code and its exit handlers.
        _exit(NOT_ENDED_STATUS);
    }
    int status = 0;
    // The files are read only after the child has ended, when nothing more will be added by it.
    waitpid(child, &status, 0);
    Outcome outcome;
    // A run ended by a signal keeps status -1, and one that exited keeps signal 0.
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    std::istringstream rows(read_text(dir / "screen"));
    std::string row;
    for (int i = 0; i < SCREEN_ROWS && std::getline(rows, row); ++i)
        outcome.screen += row + "\n";
    outcome.out = read_text(dir / "out");
    outcome.err = read_text(dir / "err");
    std::istringstream lines(read_text(log));
    for (std::string line; std::getline(lines, line);)
        outcome.log.push_back(line);
    return outcome;
}

// Each run's files stand in a folder of its own, which the question names.
std::string masked(const std::string &text) {
    static const std::string folder = "cdrw-run-";
    constexpr size_t UNIQUE = 6; // the characters mkdtemp fills in
    std::string out = without_elapsed_time(text);
    // "cdrw-run-a1B2c3/log" becomes "cdrw-run-XXXXXX/log". Where the text stops inside the unique
    // part, min limits what is replaced, yet six X still go in.
    for (size_t at = 0; (at = out.find(folder, at)) != std::string::npos; at += folder.size())
        out.replace(at + folder.size(), std::min(UNIQUE, out.size() - at - folder.size()),
                    std::string(UNIQUE, 'X'));
    return out;
}

std::vector<std::string> differences_from_real_run(const Outcome &dry, const Outcome &real) {
    std::vector<std::string> found;
    // Masked texts are compared but the raw ones reported, so a report may also show times and
    // folder names that did not count.
    if (masked(dry.screen) != masked(real.screen))
        found.push_back("screen:\n" + dry.screen + "real:\n" + real.screen);
    if (masked(dry.out) != masked(real.out))
        found.push_back("transcript:\n" + dry.out + "real:\n" + real.out);
    if (dry.status != real.status)
        found.push_back("status " + std::to_string(dry.status) + ", real " +
                        std::to_string(real.status));
    if (dry.lines_starting("open ") != real.lines_starting("open "))
        found.push_back("the drives opened otherwise");
    return found;
}

std::vector<std::string> sent_before_download(const Outcome &real) {
    std::vector<std::string> sent;
    // Kept by node: after "io A 55..." later lines for A are dropped, while those for B still
    // count until B has its own 55 line.
    std::set<std::string> downloading;
    for (const std::string &line : real.lines_starting("io ")) {
        std::istringstream fields(line);
        std::string io, node, cdb;
        fields >> io >> node >> cdb;
        if (cdb.rfind("55", 0) == 0)
            downloading.insert(node);
        else if (downloading.count(node) == 0)
            sent.push_back(line);
    }
    return sent;
}

Replay replay(const cdrwfw::TempFolder &dir, const char *cdrwflash,
              const std::filesystem::path &machine, const std::string &firmware_file) {
    const fs::path screen = dir / "replay-screen";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        ::setenv("CDRWFLASH_MACHINE", machine.c_str(), 1);
        ::setenv("CDRWFLASH_SCREEN", screen.c_str(), 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(cdrwflash, cdrwflash, firmware_file.c_str(), static_cast<char *>(nullptr));
        // Reached only if execl failed; 127 is the shell's status for a command that could not be
        // found.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Replay result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream rows(read_text(screen));
    std::string row;
    for (int i = 0; i < SCREEN_ROWS && std::getline(rows, row); ++i)
        result.screen += row + "\n";
    return result;
}

bool indicator_turned() {
    // The starting value is taken at the call, so only a change after it counts.
    const int before = __atomic_load_n(&cdrw::nextstep, __ATOMIC_RELAXED);
    const auto turned = [&] {
        return __atomic_load_n(&cdrw::nextstep, __ATOMIC_RELAXED) != before;
    };
    wait_until(turned);
    // Asked again after the wait, so the answer rests on the counter itself and not on how the
    // wait ended.
    return turned();
}

void wait_for_notice() {
    wait_until([] { return passthrough::notice_shown.load(); });
}

Arguments::Arguments(const std::string &program, const std::vector<std::string> &args) {
    words_.push_back(program);
    words_.insert(words_.end(), args.begin(), args.end());
    // Pointers are taken only once words_ is full, since growing the vector could move the strings
    // and leave them dangling. They hold while this object keeps its words.
    for (std::string &word : words_)
        pointers_.push_back(word.data());
    // argv must end in a null pointer, which count() leaves out.
    pointers_.push_back(nullptr);
}

} // namespace support
