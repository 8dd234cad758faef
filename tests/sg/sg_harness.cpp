/*
 * Builds a small Linux machine inside a test's directory and runs the flasher against it in a
 * child process. install() lays out the sysfs tree, mount table and /proc entries, then puts a
 * FakeKernel and those paths behind the sg back end; run() does this inside the child, so the
 * parent's globals stay untouched. The kernel's log is what expect_released() later reads through
 * the Outcome to balance opens against closes.
 */
#include "sg_harness.h"

#include "image_builder.h"
#include "ports/linux/sg_backend.h"
#include "ports/passthrough/core.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace sgtest {

namespace fs = std::filesystem;

void install(const TempDir &dir, const std::vector<FakeDevice> &devices, const std::string &mounts,
             const std::vector<Holder> &holders) {
    write_sysfs(dir / "sys", devices);
    std::ofstream(dir / "mounts") << mounts;
    fs::create_directories(dir / "proc");
    for (const Holder &holder : holders) {
        const fs::path process = dir / "proc" / std::to_string(holder.pid);
        fs::create_directories(process / "fd");
        std::ofstream(process / "comm") << holder.name << "\n";
        fs::create_symlink("/dev/null", process / "fd" / "0");
        // The link may dangle: the node need not exist on the test machine, since only the link's
        // target text names it. Descriptor 0 points elsewhere, so the node is not the holder's
        // first open file.
        fs::create_symlink(holder.node, process / "fd" / "5");
    }
    sg::Places places;
    places.sysfs = (dir / "sys").string();
    places.mounts = (dir / "mounts").string();
    places.proc = (dir / "proc").string();
    // The files above are written first, so the back end finds them complete from the moment it is
    // installed.
    sg::install(std::make_unique<FakeKernel>(devices, dir / "log"), places);
    sg::guard_signals();
}

Outcome run(const TempDir &dir, const std::vector<FakeDevice> &devices,
            const std::vector<std::string> &args, const std::string &mounts,
            const std::string &input, const std::vector<Holder> &holders) {
    return support::run_in_child(
        dir, input,
        [&] {
            install(dir, devices, mounts, holders);
            support::Arguments argv("cdrwflash-sg", args);
            passthrough::run(sg::PROGRAM, argv.count(), argv.values());
        },
        sg::with_answer_echo);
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
    // The type is the character '0', SCSI's direct-access type, not the number 0.
    device.type = '0';
    return device;
}

// The name is fixed, so a second image written to the same directory replaces the first.
std::string firmware(const TempDir &dir, const Image &image) {
    write_bytes(dir / "fw.bin", image.file);
    return (dir / "fw.bin").string();
}

// A refused open has a fourth word in its log line and is not counted, as it left nothing to
// close. The final count must be exactly 0 for each path: 1 means a node left open, -1 a close too
// many.
void expect_released(const Outcome &outcome, const std::string &name) {
    std::map<std::string, int> open;
    for (const std::string &line : outcome.log) {
        std::istringstream fields(line);
        std::string event, path, flags, refused;
        fields >> event >> path >> flags >> refused;
        if (event == "open" && refused.empty())
            open[path] += 1;
        if (event == "close")
            open[path] -= 1;
    }
    for (const auto &[path, count] : open)
        EXPECT_EQ(count, 0) << name << ": " << path << " left open";
}

const std::vector<std::string> ALL_BANKS = {"00", "01", "02", "03", "04", "05", "FF"};

} // namespace sgtest
