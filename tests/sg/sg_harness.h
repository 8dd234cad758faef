// Whole runs of cdrwflash-sg for the tests: in a child process of its own,
// the kernel's side played by FakeKernel in a directory of the test's own,
// and what the run left read back.
#pragma once

#include "fake_kernel.h"
#include "temp_folder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sgtest {

using Bytes = std::vector<uint8_t>;

constexpr const char *IMAGE_ID = "AB2C ";

Bytes read_bytes(const std::filesystem::path &path);
std::string read_text(const std::filesystem::path &path);
void write_bytes(const std::filesystem::path &path, const Bytes &bytes);

struct TempDir : cdrwfw::TempFolder {
    TempDir() : TempFolder("cdrw-sg") {}
};

struct Outcome {
    int status = -1;    // exit status, when the run exited
    int signal = 0;     // the signal that ended it, when one did
    std::string screen; // the final screen's 25 rows of text
    std::string out;    // the transcript
    std::string err;    // standard error
    std::vector<std::string> log;

    std::vector<std::string> lines_starting(const std::string &start) const;
    // The bank byte of every MODE SELECT that reached the drive.
    std::vector<std::string> banks() const;
    bool has(const std::string &text) const { return screen.find(text) != std::string::npos; }
    // The screen's rows, blank ones left out.
    std::vector<std::string> rows() const;
    // Where in the log the first (last) line starting so stands; log.size()
    // if none.
    size_t first(const std::string &start) const;
    size_t last(const std::string &start) const;
};

// Another program with a device node open, as /proc shows it.
struct Holder {
    int pid;
    std::string name;
    std::string node;
};

// A run in a child process of its own: fresh globals, and a signal that ends
// it ends only the child.
Outcome run(const TempDir &dir, const std::vector<FakeDevice> &devices,
            const std::vector<std::string> &args, const std::string &mounts = "",
            const std::string &input = "", const std::vector<Holder> &holders = {});

struct Image {
    Bytes file;
};

Image sealed_image(const std::string &id = IMAGE_ID);
// A CD-RW drive at /dev/sg1 with its block device /dev/sr0, its flash in dir.
FakeDevice cdrw_drive(const TempDir &dir);
// A disk at /dev/sgN.
FakeDevice disk(int sg);
// The image written to dir; its path.
std::string firmware(const TempDir &dir, const Image &image);

extern const std::vector<std::string> ALL_BANKS;

} // namespace sgtest
