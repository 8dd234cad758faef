// The drives of a running Linux: found through sysfs, and held for the
// upgrade only when no one else uses them (drive_hold.cpp).
#include "platform/platform.h"
#include "ports/linux/drive_hold.h"
#include "ports/linux/sg_state.h"
#include "ports/passthrough/carrier.h"
#include "ports/passthrough/core.h"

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

// Port mode: the device given on the command line, whichever node it is
// or links to, the one drive listed; unless sysfs cannot pair it.
bool name_device(const std::string &path) {
    State &st = state();
    st.drives[0] = drive_of_node(path);
    st.listed = {st.drives[0]};
    if (is_paired(st.drives[0]))
        return true;
    say_unpaired(path);
    return false;
}

} // namespace sg

namespace passthrough {

unsigned list_drives() {
    sg::State &st = sg::state();
    std::error_code error;
    if (!std::filesystem::is_directory(sg::sysfs_generic(), error))
        passthrough::say("\nCheck %s: not there; the sg module is not loaded (modprobe sg).",
                         sg::sysfs_generic().c_str());
    st.listed = sg::cdrom_devices();
    return static_cast<unsigned>(st.listed.size());
}

std::string listed_name(unsigned listed) {
    return sg::state().listed[listed].node;
}

std::string drive_label(unsigned position) {
    return sg::state().drives[position].node;
}

bool open_to_ask(unsigned listed, unsigned position, std::string &why) {
    sg::State &st = sg::state();
    sg::Drive &drive = st.drives[position];
    drive = st.listed[listed];
    // INQUIRY needs no write access; the upgrade opens the drive anew.
    drive.fd = st.pass_through->open(drive.node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (drive.fd < 0) {
        const int error = errno;
        why = error == EACCES || error == EPERM
                  ? "permission denied; " + sg::permission_hint(drive.node)
                  : std::strerror(error);
        return false;
    }
    return true;
}

bool is_open(unsigned position) {
    return sg::state().drives[position].fd >= 0;
}

void close_drive(unsigned position) {
    sg::release_drive(sg::state().drives[position]);
}

// Held until the link closes, so that nothing but the banks reaches the
// drive between bank 0 and bank 0xFF.
int open_for_upgrade(unsigned position) {
    return sg::hold_drive(sg::state().drives[position]);
}

} // namespace passthrough
