/*
 * Starts a program in a forked child, waits for it under a time limit, and turns the files it left
 * into an Outcome that tests can query. run executes a program with execve, while run_in_process
 * sets up an emulated machine in the child and calls cdrw::main there; both go through spawn,
 * which owns the fork, the redirection and the collecting. Parent and child share no memory after
 * the fork, so results come back as files in the fixture directory and as the exit status. Screen
 * and Trace parse two of those files, and the helpers at the end normalise or check text that
 * varies between runs.
 */
#include "harness.h"
#include "machines.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

#include "control/sequence.h"
#include "emupc/machine.h"
#include "emupc/machine_file.h"
#include "ports/host/machine.h"
#include "ports/hosted/terminal_console.h"
#include "tests/support/whole_file.h"

extern char **environ;

namespace e2e {

namespace fs = std::filesystem;

// A run of the default machine takes well under a second; a run that goes
// on this long hangs.
constexpr auto RUN_TIME_LIMIT = std::chrono::seconds(60);

Bytes read_file(const fs::path &path) {
    return support::read_whole_file<Bytes>(path);
}

void write_file(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A stream that failed to open stays failed through the write, so this one check covers both
    // cases.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path &path, const std::string &text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

static std::string read_text(const fs::path &path) {
    return support::read_whole_file<std::string>(path);
}

// --- Screen ----------------------------------------------------------------------

static int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The file holds up to 25 lines of text followed by up to 25 lines of attributes in hex, with
// nothing between the two parts.
Screen Screen::parse(const std::string &file_text) {
    Screen screen;
    std::istringstream in(file_text);
    std::string line;
    // The row count is tested before getline, so after the 25th text row no further line is
    // consumed; in the other order the first attribute line would be lost.
    for (int row = 0; row < ROWS && std::getline(in, line); ++row) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        screen.text_.push_back(line);
    }
    while (std::getline(in, line) && screen.attributes_.size() < ROWS) {
        std::vector<std::uint8_t> cells;
        // The first digit of a pair waits here; -1 means that no digit is waiting.
        int high = -1;
        for (char c : line) {
            const int digit = hex_digit(c);
            // Separators are skipped without ending a pair, so "07 1F" and "071F" both give 0x07
            // and 0x1F. An unpaired digit at the line's end is dropped.
            if (digit < 0)
                continue;
            if (high < 0) {
                high = digit;
            } else {
                cells.push_back(static_cast<std::uint8_t>(high * 16 + digit));
                high = -1;
            }
        }
        screen.attributes_.push_back(cells);
    }
    // A short or empty file is padded to 25 empty rows, so row() and attribute() accept rows 1 to
    // 25 whatever the file held.
    screen.text_.resize(ROWS);
    screen.attributes_.resize(ROWS);
    return screen;
}

std::uint8_t Screen::attribute(int column, int row) const {
    // A row outside the stored ones throws std::out_of_range: row 0 becomes index -1, which
    // converts to a huge unsigned value. A column outside the row's cells gives 0 instead.
    const auto &cells = attributes_.at(row - 1);
    if (column < 1 || static_cast<std::size_t>(column) > cells.size())
        return 0;
    return cells[column - 1];
}

std::string Screen::text() const {
    std::size_t last = text_.size();
    while (last > 0 && text_[last - 1].empty())
        --last;
    std::string joined;
    for (std::size_t i = 0; i < last; ++i) {
        joined += text_[i];
        joined += '\n';
    }
    return joined;
}

// Rows are stored without trailing blanks, so a needle that ends in a blank is not found where the
// row's text ends. A needle cannot span two rows either.
int Screen::find_row(const std::string &needle) const {
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i].find(needle) != std::string::npos)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

std::optional<std::uint8_t> Screen::attribute_of(const std::string &needle) const {
    const int row = find_row(needle);
    if (row == 0)
        return std::nullopt;
    // This search succeeds because find_row has just matched the same needle in this row.
    const std::size_t start = text_[row - 1].find(needle);
    std::optional<std::uint8_t> found;
    for (std::size_t i = 0; i < needle.size(); ++i) {
        // Blanks inside the needle are not compared, so differently coloured gaps do not matter. A
        // needle of blanks alone yields an empty result.
        if (needle[i] == ' ')
            continue;
        // The string index counts from 0 and attribute() from 1: a needle found at index 4 has its
        // first cell in column 5.
        const std::uint8_t a = attribute(static_cast<int>(start + i) + 1, row);
        if (found && *found != a)
            return std::nullopt;
        found = a;
    }
    return found;
}

// --- Trace -----------------------------------------------------------------------

// The line's next word, from at on; empty at its end.
static std::string_view next_word(std::string_view line, std::size_t &at) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    const std::size_t begin = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t')
        ++at;
    // at now stands just behind the word, so repeated calls with the same at walk through the
    // line. The result is a view into line and is valid only as long as the text behind it.
    return line.substr(begin, at - begin);
}

template <typename Number>
static bool whole_number(std::string_view word, int base, Number &number) {
    // from_chars accepts neither leading blanks nor a "0x" prefix, and it reports empty and
    // overflowing input as errors. Comparing stop with end also rejects trailing characters: in
    // base 16 "1F7" passes and "1F7h" does not. On false, number may already have been changed.
    const char *end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, number, base);
    return error == std::errc() && stop == end;
}

// "TIME OP PORT [VALUE]", the port and value in hex; a line that is not one
// is no event. A trace holds hundreds of thousands of them.
Trace Trace::parse(const std::string &file_text) {
    Trace trace;
    const std::string_view text(file_text);
    for (std::size_t from = 0; from < text.size();) {
        std::size_t to = text.find('\n', from);
        if (to == std::string_view::npos)
            to = text.size();
        const std::string_view line = text.substr(from, to - from);
        // For a last line without a newline this moves from past the end of the text, which ends
        // the loop.
        from = to + 1;

        std::size_t at = 0;
        TraceEvent event;
        const std::string_view time = next_word(line, at);
        const std::string_view op = next_word(line, at);
        const std::string_view port = next_word(line, at);
        // A line that fails here is skipped silently, whereas a bad value after a good time, op
        // and port throws below: by then the line is clearly an event, and dropping it would hide
        // a damaged trace.
        if (op.empty() || !whole_number(time, 10, event.microseconds) ||
            !whole_number(port, 16, event.port))
            continue;
        event.op = std::string(op);
        // An event without a value keeps the default 0, so it cannot be told from one whose value
        // is 0.
        if (const std::string_view value = next_word(line, at); !value.empty()) {
            if (!whole_number(value, 16, event.value))
                throw std::runtime_error("trace line with a value not in hex: " +
                                         std::string(line));
        }
        trace.events_.push_back(event);
    }
    return trace;
}

std::vector<std::uint32_t> Trace::byte_writes(std::uint32_t port) const {
    std::vector<std::uint32_t> values;
    for (const TraceEvent &e : events_) {
        if (e.op == "outb" && e.port == port)
            values.push_back(e.value);
    }
    return values;
}

constexpr std::uint32_t COMMAND_OFFSET = 7;
constexpr std::uint32_t ATA_PACKET = 0xA0;
constexpr std::size_t PACKET_WORDS = 6;

// Follows the channel as a small state machine: a write to the command register starts or stops
// the collecting, and word writes to the data port fill the packet.
std::vector<Bytes> Trace::packets(std::uint32_t base_port) const {
    std::vector<Bytes> found;
    bool collecting = false;
    Bytes packet;
    for (const TraceEvent &e : events_) {
        if (e.op == "outb" && e.port == base_port + COMMAND_OFFSET) {
            // Any new command discards a half-filled packet, and words that follow a command other
            // than PACKET are not collected.
            collecting = e.value == ATA_PACKET;
            packet.clear();
            continue;
        }
        if (collecting && e.op == "outw" && e.port == base_port) {
            // The low byte of a word comes first: 0x1234 is stored as 0x34, 0x12.
            packet.push_back(static_cast<std::uint8_t>(e.value));
            packet.push_back(static_cast<std::uint8_t>(e.value >> 8));
            if (packet.size() == 2 * PACKET_WORDS) {
                found.push_back(packet);
                // Data for the packet's command goes out through the same port, so collecting must
                // stop after the sixth word, or that data would be taken for another packet.
                collecting = false;
            }
        }
    }
    return found;
}

// Master and slave share this register, so the list mixes the commands of both; position_commands
// tells them apart.
std::vector<std::uint32_t> Trace::commands(std::uint32_t base_port) const {
    return byte_writes(base_port + COMMAND_OFFSET);
}

constexpr std::uint32_t DRIVE_SELECT_OFFSET = 6;
constexpr std::uint32_t SLAVE_BIT = 0x10;

std::vector<TraceEvent> Trace::position_commands(int position) const {
    // Positions 0 and 1 are master and slave at 0x1F0, 2 and 3 the same at 0x170. Position 3 thus
    // watches drive select at 0x176 and commands at 0x177.
    const std::uint32_t base = position < 2 ? 0x1F0 : 0x170;
    const bool slave = position % 2 == 1;
    bool selected = !slave; // a channel starts with its master selected
    std::vector<TraceEvent> found;
    for (const TraceEvent &e : events_) {
        if (e.op != "outb")
            continue;
        // The selection holds until the next write to this register, so the events must be walked
        // in trace order. For a slave, 0xB0 selects it (bit 0x10 set) and 0xA0 deselects it.
        if (e.port == base + DRIVE_SELECT_OFFSET)
            selected = ((e.value & SLAVE_BIT) != 0) == slave;
        else if (e.port == base + COMMAND_OFFSET && selected)
            found.push_back(e);
    }
    return found;
}

// --- Running the executable ---------------------------------------------------------

fs::path cdrwflash_path() {
    return CDRWFLASH_EXE;
}

std::string dos_path(const fs::path &path) {
    std::string text = path.string();
    for (char &c : text) {
        if (c == '/')
            c = '\\';
    }
    return text;
}

Bytes build_payload() {
    const Bytes payload = read_file(CDRW_BUILD_PAYLOAD);
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller still receives the
    // bytes of the wrong length.
    if (payload.size() != IMAGE_SIZE)
        ADD_FAILURE() << "the build's payload " << CDRW_BUILD_PAYLOAD << " holds " << payload.size()
                      << " bytes";
    return payload;
}

static std::vector<std::string>
environment_with(const Invocation &invocation,
                 const std::vector<std::pair<std::string, std::string>> &own) {
    std::vector<std::pair<std::string, std::string>> settings = own;
    settings.insert(settings.end(), invocation.env.begin(), invocation.env.end());
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name.rfind("CDRWFLASH_", 0) == 0)
            continue; // a test sees only the settings it makes itself
        env.push_back(entry);
    }
    for (const auto &[name, value] : settings)
        env.push_back(name + "=" + value);
    return env;
}

namespace {

// The files of one run in its fixture directory.
struct RunFiles {
    explicit RunFiles(const TempDir &dir)
        : screen(dir / "screen.txt"), trace(dir / "trace.txt"), input(dir / "stdin.txt"),
          out(dir / "stdout.txt"), err(dir / "stderr.txt"), machine(dir / "machine.txt"),
          state(dir / "state.txt") {}
    fs::path screen, trace, input, out, err, machine, state;
};

// In the child: standard streams to the run's files, the working directory.
bool redirect(const RunFiles &files, const fs::path &cwd) {
    // The input file must exist already, since it is opened without O_CREAT; spawn writes it
    // before the fork, even when the input is empty.
    const int in = ::open(files.input.c_str(), O_RDONLY);
    const int out = ::open(files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return in >= 0 && out >= 0 && err >= 0 && dup2(in, 0) >= 0 && dup2(out, 1) >= 0 &&
           dup2(err, 2) >= 0 && chdir(cwd.c_str()) == 0;
}

// Forks, runs `child` (which must not return) and collects what the run
// left behind.
template <typename Child>
Outcome spawn(const TempDir &dir, const Invocation &invocation, const std::string &what,
              Child child) {
    const RunFiles files(dir);
    // Several runs may share one directory, as in run_twice; without this, a run that wrote no
    // such file would be credited with its predecessor's.
    for (const fs::path &p : {files.screen, files.trace, files.state})
        fs::remove(p);
    write_text(files.input, invocation.input);
    if (invocation.machine)
        write_text(files.machine, *invocation.machine);

    const auto start = std::chrono::steady_clock::now();
    // The child inherits a copy of unflushed stdio buffers, and text still in them could be
    // printed a second time from there.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return {};
    }
    if (pid == 0) {
        // The child leaves through _exit, which skips the exit handlers and static destructors it
        // inherited from the test process.
        if (!redirect(files, invocation.cwd.empty() ? dir.path() : invocation.cwd))
            _exit(127);
        child(files);
        // Reached only if child returned, for example because execve failed; the parent then sees
        // status 127.
        _exit(127);
    }

    int wait_status = 0;
    for (;;) {
        // WNOHANG keeps the wait from blocking, so the time limit can be checked between polls.
        // The 2 ms sleep between them limits how precise host_seconds is.
        const pid_t done = waitpid(pid, &wait_status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() - start > RUN_TIME_LIMIT) {
            kill(pid, SIGKILL);
            // Once killed, the child is still waited for, so that no zombie remains. The caller
            // gets a default Outcome, whose status is -1.
            waitpid(pid, &wait_status, 0);
            ADD_FAILURE() << what << " did not end within " << RUN_TIME_LIMIT.count()
                          << " s; transcript:\n"
                          << read_text(files.out);
            return {};
        }
        usleep(2000);
    }
    Outcome outcome;
    outcome.host_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(wait_status)) {
        outcome.status = WEXITSTATUS(wait_status);
    } else {
        ADD_FAILURE() << what << " ended by signal " << WTERMSIG(wait_status);
        // Follows the shell's convention: a run ended by signal 11 gets status 139.
        outcome.status = 128 + WTERMSIG(wait_status);
    }
    outcome.out = read_text(files.out);
    outcome.err = read_text(files.err);
    outcome.screen = Screen::parse(read_text(files.screen));
    outcome.trace = Trace::parse(read_text(files.trace));
    // Only report_and_exit writes this file: first "isr MASTER SLAVE" in decimal, then one changed
    // vector number a line. Without it both optional fields stay empty; a file that lists no
    // vectors gives an empty list, meaning that nothing changed.
    if (fs::exists(files.state)) {
        std::istringstream state(read_text(files.state));
        std::string word;
        unsigned master = 0, slave = 0;
        if (state >> word >> master >> slave && word == "isr")
            outcome.in_service = {static_cast<std::uint8_t>(master),
                                  static_cast<std::uint8_t>(slave)};
        std::vector<int> changed;
        for (int vector; state >> vector;)
            changed.push_back(vector);
        outcome.changed_vectors = changed;
    }
    return outcome;
}

std::vector<std::pair<std::string, std::string>> own_settings(const RunFiles &files,
                                                              const Invocation &invocation) {
    std::vector<std::pair<std::string, std::string>> own = {
        {"CDRWFLASH_SCREEN", files.screen.string()},
        {"CDRWFLASH_TRACE", files.trace.string()},
    };
    // The variable is set only when a description was given, so a machine.txt left by an earlier
    // run in the directory is not picked up.
    if (invocation.machine)
        own.emplace_back("CDRWFLASH_MACHINE", files.machine.string());
    return own;
}

// What the in-process child compares at its end. A child has one run, so
// the exit handler (a plain function) finds them here.
std::array<emupc::Handler, 256> vectors_found;
// Set in the child before main starts, because the exit handler receives only a status.
std::string state_path;

[[noreturn]] void report_and_exit(int status) {
    std::ofstream state(state_path);
    // Widening to unsigned makes the stream print a number; an 8-bit value could come out as a
    // character.
    state << "isr " << unsigned{host::machine().pic().master().isr()} << " "
          << unsigned{host::machine().pic().slave().isr()} << "\n";
    for (int v = 0; v < 256; ++v) {
        if (host::machine().vector(v) != vectors_found[static_cast<std::size_t>(v)])
            state << v << "\n";
    }
    // _exit runs no destructors, so text still in the stream's buffer would be lost without this
    // close.
    state.close();
    // Reduces the status to the 8 bits a parent process sees: -1 becomes 255.
    _exit(status & 0xFF);
}

} // namespace

Outcome run(const TempDir &dir, const Invocation &invocation) {
    const fs::path program = invocation.program.empty() ? cdrwflash_path() : invocation.program;
    std::vector<std::string> args = {program.string()};
    args.insert(args.end(), invocation.args.begin(), invocation.args.end());
    return spawn(dir, invocation, program.string(), [&](const RunFiles &files) {
        std::vector<std::string> env =
            environment_with(invocation, own_settings(files, invocation));
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        // execve finds the end of both arrays by a null pointer. The pointers lead into the
        // strings of args and env, which must not change or go away before the call.
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
    });
}

Outcome run_in_process(const TempDir &dir, const Invocation &invocation, const std::string &argv0) {
    std::vector<std::string> args = {argv0};
    args.insert(args.end(), invocation.args.begin(), invocation.args.end());
    return spawn(dir, invocation, "main in process", [&](const RunFiles &files) {
        // The list has to be built before clearenv, since environment_with reads the current
        // environment. Both happen in the child, so the test process keeps its own.
        const std::vector<std::string> env =
            environment_with(invocation, own_settings(files, invocation));
        clearenv();
        for (const std::string &entry : env) {
            // Split at the first '=' only, because a value may contain more of them.
            const std::size_t eq = entry.find('=');
            setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        try {
            emupc::MachineConfig config = invocation.machine
                                              ? emupc::load_machine_file(files.machine.string())
                                              : emupc::default_machine();
            auto machine = std::make_unique<emupc::Machine>(config);
            machine->trace().open_file(files.trace.string());
            host::install_machine(std::move(machine));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s\n", error.what());
            // The message lands in the run's stderr file, and status 126 sets a machine that could
            // not be built apart from the 127 used elsewhere.
            _exit(126);
        }
        // The snapshot needs the installed machine and must precede console_start and main, so
        // that whatever they change and do not restore shows up in the comparison at exit.
        for (int v = 0; v < 256; ++v)
            vectors_found[static_cast<std::size_t>(v)] = host::machine().vector(v);
        state_path = files.state.string();
        host::set_exit_handler(report_and_exit);
        host::console_start();
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The state file is written only if the run ends through the exit handler; if main
        // returns, spawn ends the child with 127 and changed_vectors stays empty.
        cdrw::main(static_cast<int>(args.size()), argv.data());
    });
}

Outcome run_twice(const TempDir &dir, const Invocation &invocation) {
    // Both runs use the same directory and spawn clears only the screen, trace and state files, so
    // the second run finds other files, such as a flash file kept there, as the first left them.
    Outcome outcome = run(dir, invocation);
    const Outcome in_process = run_in_process(dir, invocation, dos_path(cdrwflash_path()));
    EXPECT_EQ(in_process.status, outcome.status);
    EXPECT_EQ(in_process.screen.text(), outcome.screen.text()) << "in-process run differs";
    outcome.changed_vectors = in_process.changed_vectors;
    outcome.in_service = in_process.in_service;
    return outcome;
}

void expect_vectors_restored(const Outcome &outcome) {
    // ASSERT returns from this function on failure, which keeps the next line from dereferencing
    // an empty optional.
    ASSERT_TRUE(outcome.changed_vectors.has_value()) << "not an in-process run";
    EXPECT_EQ(*outcome.changed_vectors, std::vector<int>{}) << "vectors left changed";
}

// --- The time a download took -----------------------------------------------------

constexpr std::string_view ELAPSED = "Elapsed time spent:";

// Scanned by hand: <regex> cost seconds of every build of the tests.
bool is_elapsed_row(const std::string &row) {
    const std::string_view text(row);
    if (text.substr(0, ELAPSED.size()) != ELAPSED)
        return false;
    const auto digits = [&](std::size_t from) {
        std::size_t to = from;
        while (to < text.size() && text[to] >= '0' && text[to] <= '9')
            ++to;
        return to - from;
    };
    // In "Elapsed time spent:12.345678 sec" the label takes 19 characters, whole is 2 and point is
    // 21; six digits follow from 22, and " sec" starts at 28.
    const std::size_t whole = digits(ELAPSED.size());
    const std::size_t point = ELAPSED.size() + whole;
    // The order of the tests matters: the length check guards text[point], and the six digits
    // found guarantee that substr starts within the text, as it would throw otherwise.
    return whole > 0 && point < text.size() && text[point] == '.' && digits(point + 1) == 6 &&
           text.substr(point + 7) == " sec";
}

std::string without_elapsed(const std::string &text) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(ELAPSED, from)) != std::string::npos;) {
        out.append(text, from, at + ELAPSED.size() - from);
        // from stops on the newline itself, so the row break is kept: "Elapsed time spent:3.141592
        // sec\nDone" becomes "Elapsed time spent:\nDone".
        from = text.find('\n', at);
        if (from == std::string::npos)
            return out;
    }
    return out.append(text, from, std::string::npos);
}

std::string default_machine(const fs::path &flash) {
    return "0 disk\n"
           "1 cdrw flash=" +
           flash.string() + "\n";
}

} // namespace e2e
