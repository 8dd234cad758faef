// The drives of a running Linux: found through sysfs, and opened for the
// upgrade only when no one else uses them.
#include "platform/platform.h"
#include "ports/passthrough/carrier.h"
#include "ports/passthrough/core.h"
#include "sg_state.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace sg {

namespace {

namespace fs = std::filesystem;

constexpr const char *DEVICE_TYPE_CDROM = "5"; // sysfs type of a CD/DVD device

std::string sysfs_generic() {
    return state().places.sysfs + "/class/scsi_generic";
}

std::string first_line(const fs::path &path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The block device (srN) behind a SCSI generic device (sgN), if it has one.
std::string block_of(const std::string &generic) {
    std::error_code error;
    const fs::path dir = fs::path(sysfs_generic()) / generic / "device" / "block";
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, error))
        return "/dev/" + entry.path().filename().string();
    return "";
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
        drive.node = "/dev/" + name;
        drive.block = block_of(name);
        drives.push_back(drive);
    }
    return drives;
}

std::string unescape_mount_field(const std::string &field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.find_first_not_of("01234567") == std::string::npos) {
                text += static_cast<char>(std::stoi(octal, nullptr, 8));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

bool same_device(const std::string &a, const std::string &b) {
    if (a == b)
        return true;
    struct stat sa;
    struct stat sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISBLK(sa.st_mode) &&
           S_ISBLK(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

// Where the block device is mounted, empty when it is not.
std::string mount_point_of(const std::string &block) {
    std::ifstream mounts(state().places.mounts);
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string source;
        std::string target;
        if (!(fields >> source >> target))
            continue;
        if (same_device(unescape_mount_field(source), block))
            return unescape_mount_field(target);
    }
    return "";
}

// The name of a group from the group file itself: the C library's look-up
// would want shared libraries at run time in a static build.
std::string group_name(gid_t gid) {
    std::ifstream groups("/etc/group");
    std::string line;
    while (std::getline(groups, line)) {
        std::istringstream fields(line);
        std::string name, password, number;
        if (std::getline(fields, name, ':') && std::getline(fields, password, ':') &&
            std::getline(fields, number, ':') && number == std::to_string(gid))
            return name;
    }
    return "";
}

// Who may open the device read-write, for the message when we may not.
std::string permission_hint(const std::string &path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || status.st_gid == 0)
        return "run it as root";
    const std::string owner = group_name(status.st_gid);
    if (owner.empty())
        return "run it as root, or as a member of the group that owns it";
    return "run it as root, or as a member of the group '" + owner + "' that owns it";
}

void say_open_failure(const std::string &path, int error, const char *how) {
    if (error == EACCES || error == EPERM)
        platform::printf("Cannot open %s %s: permission denied; %s.\n", path.c_str(), how,
                         permission_hint(path).c_str());
    else
        platform::printf("Cannot open %s %s: %s.\n", path.c_str(), how, std::strerror(error));
}

} // namespace

// Port mode: the device given on the command line, whichever node it is.
void name_device(const std::string &path) {
    State &st = state();
    Drive drive;
    drive.node = path;
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    const std::string name = error ? fs::path(path).filename().string() : real.filename().string();
    if (name.rfind("sr", 0) == 0)
        drive.block = error ? path : real.string();
    else if (name.rfind("sg", 0) == 0)
        drive.block = block_of(name);
    st.drives[0] = drive;
    passthrough::drive_count = 1;
}

} // namespace sg

namespace passthrough {

unsigned list_drives() {
    sg::State &st = sg::state();
    st.listed = sg::cdrom_devices();
    return static_cast<unsigned>(st.listed.size());
}

std::string listed_name(unsigned listed) {
    return sg::state().listed[listed].node;
}

bool open_to_ask(unsigned listed, unsigned position, std::string &why) {
    sg::State &st = sg::state();
    sg::Drive &drive = st.drives[position];
    drive = st.listed[listed];
    // INQUIRY needs no write access; the upgrade opens the drive anew.
    drive.fd = st.pass_through->open(drive.node, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (drive.fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool is_open(unsigned position) {
    return sg::state().drives[position].fd >= 0;
}

void close_drive(unsigned position) {
    sg::State &st = sg::state();
    sg::Drive &drive = st.drives[position];
    if (drive.fd >= 0 && st.pass_through)
        st.pass_through->close(drive.fd);
    if (drive.hold_fd >= 0 && st.pass_through)
        st.pass_through->close(drive.hold_fd);
    drive.fd = drive.hold_fd = -1;
}

int open_for_upgrade(unsigned drive_num) {
    sg::State &st = sg::state();
    sg::Drive &drive = st.drives[drive_num];
    if (!drive.block.empty()) {
        const std::string mounted = sg::mount_point_of(drive.block);
        if (!mounted.empty()) {
            platform::printf("%s is mounted on %s; unmount it first.\n", drive.block.c_str(),
                             mounted.c_str());
            return 0;
        }
        // Held exclusively for the whole upgrade: the kernel refuses this
        // while the drive is mounted or held by another program, and keeps
        // it from them until we are done.
        const bool hold_is_node = drive.block == drive.node;
        const int flags = (hold_is_node ? O_RDWR : O_RDONLY) | O_EXCL | O_NONBLOCK | O_CLOEXEC;
        const int fd = st.pass_through->open(drive.block, flags);
        if (fd < 0) {
            const int error = errno;
            if (error == EBUSY)
                platform::printf("%s is in use by another program; close it and start again.\n",
                                 drive.block.c_str());
            else
                sg::say_open_failure(drive.block, error,
                                     hold_is_node ? "read-write" : "exclusively");
            return 0;
        }
        if (hold_is_node)
            drive.fd = fd;
        else
            drive.hold_fd = fd;
    }
    if (drive.fd < 0) {
        drive.fd = st.pass_through->open(drive.node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (drive.fd < 0) {
            sg::say_open_failure(drive.node, errno, "read-write");
            close_drive(drive_num);
            return 0;
        }
    }
    return 1;
}

} // namespace passthrough
