#include "sg_harness.h"

#include "image_builder.h"
#include "ports/linux/sg_backend.h"
#include "ports/posix/terminal_console.h"
#include "ports/posix/terminal_console_setup.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace sgtest {

namespace fs = std::filesystem;

Bytes read_bytes(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path &path) {
    const Bytes bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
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
        if (cdb.rfind("55", 0) == 0)
            found.push_back(cdb.substr(12, 2));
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
    return log.size();
}

size_t Outcome::last(const std::string &start) const {
    for (size_t i = log.size(); i-- > 0;)
        if (log[i].rfind(start, 0) == 0)
            return i;
    return log.size();
}

Outcome run(const TempDir &dir, const std::vector<FakeDevice> &devices,
            const std::vector<std::string> &args, const std::string &mounts,
            const std::string &input, const std::vector<Holder> &holders) {
    write_sysfs(dir / "sys", devices);
    std::ofstream(dir / "mounts") << mounts;
    std::ofstream(dir / "input") << input;
    fs::create_directories(dir / "proc");
    for (const Holder &holder : holders) {
        const fs::path process = dir / "proc" / std::to_string(holder.pid);
        fs::create_directories(process / "fd");
        std::ofstream(process / "comm") << holder.name << "\n";
        fs::create_symlink("/dev/null", process / "fd" / "0");
        fs::create_symlink(holder.node, process / "fd" / "5");
    }
    const fs::path log = dir / "log";
    fs::remove(log);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        host::ConsoleSetup setup;
        setup.output = std::fopen((dir / "out").c_str(), "w");
        setup.input = std::fopen((dir / "input").c_str(), "r");
        setup.screen_file = (dir / "screen").string();
        if (std::freopen((dir / "err").c_str(), "w", stderr) == nullptr)
            _exit(98);
        host::console_start(sg::with_answer_echo(setup));
        sg::Places places;
        places.sysfs = (dir / "sys").string();
        places.mounts = (dir / "mounts").string();
        places.proc = (dir / "proc").string();
        sg::install(std::make_unique<FakeKernel>(devices, log), places);
        sg::guard_signals();
        std::vector<std::string> words = {"cdrwflash-sg"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        sg::run(static_cast<int>(words.size()), argv.data());
        _exit(99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Outcome outcome;
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    const std::string screen = read_text(dir / "screen");
    std::istringstream rows(screen);
    std::string row;
    for (int i = 0; i < 25 && std::getline(rows, row); ++i)
        outcome.screen += row + "\n";
    outcome.out = read_text(dir / "out");
    outcome.err = read_text(dir / "err");
    std::istringstream lines(read_text(log));
    for (std::string line; std::getline(lines, line);)
        outcome.log.push_back(line);
    return outcome;
}

Image sealed_image(const std::string &id) {
    return {cdrwfw::seal(cdrwfw::sample_payload(), id).file};
}

FakeDevice cdrw_drive(const TempDir &dir) {
    FakeDevice device;
    device.sg = 1;
    device.sr = 0;
    device.drive.flash_path = (dir / "flash").string();
    return device;
}

FakeDevice disk(int sg) {
    FakeDevice device;
    device.sg = sg;
    device.type = '0';
    return device;
}

std::string firmware(const TempDir &dir, const Image &image) {
    write_bytes(dir / "fw.bin", image.file);
    return (dir / "fw.bin").string();
}

const std::vector<std::string> ALL_BANKS = {"00", "01", "02", "03", "04", "05", "FF"};

} // namespace sgtest
