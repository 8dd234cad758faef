// The drives of a running Linux: found through sysfs, asked for INQUIRY, and
// held for the upgrade only when no one else uses them (drive_hold.cpp).
#include "atapi/link.h"
#include "discovery/discovery.h"
#include "ports/linux/drive_hold.h"
#include "ports/linux/sg_state.h"
#include "shared/progress.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace sg {

namespace {

namespace fs = std::filesystem;

constexpr const char *DEVICE_TYPE_CDROM = "5"; // sysfs type of a CD/DVD device
constexpr double TICKS_PER_SECOND = 18.2;
constexpr const char *INTERVENING_HINT =
    "Another program's command between two banks ends the download on some drives.";

std::string sysfs_generic() {
    return state().places.sysfs + "/class/scsi_generic";
}

// The CD/DVD devices sysfs lists, in the order of their numbers.
std::vector<Drive> cdrom_devices() {
    std::vector<std::pair<long, std::string>> names;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(sysfs_generic(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("sg", 0) != 0 || name.size() < 3)
            continue;
        if (first_line(entry.path() / "device" / "type") != DEVICE_TYPE_CDROM)
            continue;
        names.emplace_back(std::atol(name.c_str() + 2), name);
    }
    std::sort(names.begin(), names.end());
    std::vector<Drive> drives;
    for (const auto &[number, name] : names) {
        Drive drive;
        drive.node = drive.generic = "/dev/" + name;
        drive.block = block_of_generic(name);
        drives.push_back(drive);
    }
    return drives;
}

} // namespace

std::string first_line(const std::string &path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

void close_drives() {
    State &st = state();
    for (Drive &drive : st.drives)
        release_drive(drive);
    st.current = -1;
}

// Port mode: the device given on the command line, whichever node it is.
void name_device(const std::string &path) {
    State &st = state();
    st.drives[0] = drive_of_node(path);
    st.drive_count = 1;
}

} // namespace sg

namespace cdrw {

int find_drives() {
    sg::State &st = sg::state();
    const std::vector<sg::Drive> devices = sg::cdrom_devices();
    unsigned total_drive_found = 0;
    for (const sg::Drive &device : devices) {
        if (total_drive_found == sg::MAX_DRIVES)
            break;
        platform::printf("\nCheck %s", device.node.c_str());
        ShowStatics(1);
        sg::Drive &drive = st.drives[total_drive_found];
        drive = device;
        // INQUIRY needs no write access; the upgrade opens the drive anew.
        drive.fd = st.pass_through->open(drive.node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (drive.fd < 0) {
            const int error = errno;
            platform::gotoxy(xpos, ypos);
            platform::printf(" cannot open it: %s", std::strerror(error));
            continue;
        }
        st.current = static_cast<int>(total_drive_found);
        const uint8_t answered = inquire_drive(total_drive_found, total_drive_found);
        st.pass_through->close(drive.fd);
        drive.fd = -1;
        st.current = -1;
        platform::gotoxy(xpos, ypos);
        if (answered != 1) {
            platform::printf(" %s", st.failure.c_str());
            continue;
        }
        platform::printf(" ok.");
        total_drive_found += 1;
    }
    platform::printf("\n");
    st.drive_count = total_drive_found;
    return static_cast<int>(total_drive_found);
}

void link_open() {}

int link_select(unsigned drive_num) {
    sg::State &st = sg::state();
    sg::close_drives();
    if (drive_num >= st.drive_count)
        return 0;
    // Held until link_close, so that nothing but the banks reaches the drive
    // between bank 0 and bank 0xFF.
    if (sg::hold_drive(st.drives[drive_num]) != 1)
        return 0;
    st.current = static_cast<int>(drive_num);
    return 1;
}

void link_hook() {}

int link_before_bank() {
    if (sg::pending_signal == 0)
        return 1;
    sg::leave_indicator_rows();
    platform::printf(
        "Stopped by %s before the next bank; the drive was not told to program its flash.\n",
        sg::signal_name(sg::pending_signal).c_str());
    return 0;
}

// A bank refused after the first may have met a drive that ends its
// download on any other command; the sense stays next to the failure line.
void link_explain() {
    const sg::State &st = sg::state();
    if (st.refused_bank > 0)
        platform::cprintf("%s\r\n", sg::INTERVENING_HINT);
    if (!st.failure.empty())
        platform::cprintf("%s\r\n", st.failure.c_str());
}

const char *link_detection_line() {
    return "Detecting CDRW drives (SCSI generic devices of type 5)";
}

void link_close() {
    sg::close_drives();
}

float link_seconds() {
    return static_cast<float>(static_cast<double>(platform::clock()) / sg::TICKS_PER_SECOND);
}

} // namespace cdrw
