// Whole runs of cdrwflash-sg for the tests: in a child process of its own,
// the kernel's side played by FakeKernel in a directory of the test's own,
// and what the run left read back.
#pragma once

#include "fake_kernel.h"
#include "temp_folder.h"
#include "tests/support/passthrough_run.h"

#include <filesystem>
#include <string>
#include <vector>

namespace sgtest {

using support::Bytes;
using support::Outcome;
using support::read_bytes;
using support::read_text;
using support::write_bytes;

constexpr const char *IMAGE_ID = "AB2C ";

using TempDir = support::RunDir;

// Another program with a device node open, as /proc shows it.
struct Holder {
    int pid;
    std::string name;
    std::string node;
};

// The fake kernel with the devices, the mount table and /proc's holders in
// `dir`, behind the back end, and the signals taken.
void install(const TempDir &dir, const std::vector<FakeDevice> &devices,
             const std::string &mounts = "", const std::vector<Holder> &holders = {});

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

// Every node the run opened is closed again, once.
void expect_released(const Outcome &outcome, const std::string &name);

extern const std::vector<std::string> ALL_BANKS;

} // namespace sgtest
