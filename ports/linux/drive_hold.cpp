// The hold of the drive for the upgrade: its two device nodes paired through
// sysfs, each opened exclusively, and the refusals when someone else has the
// drive: mounted, open in another program, or not ours to write.
#include "ports/linux/drive_hold.h"

#include "platform/platform.h"
#include "ports/passthrough/core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

constexpr int HOLD_FLAGS = O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC;
// The programs a refusal names at most.
constexpr size_t HOLDERS_SHOWN = 3;

// The one entry of a sysfs directory that links a device to its partner.
std::string only_entry(const fs::path &dir) {
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, error))
        return "/dev/" + entry.path().filename().string();
    return "";
}

std::string generic_of_block(const std::string &block_name) {
    return only_entry(fs::path(state().places.sysfs) / "block" / block_name / "device" /
                      "scsi_generic");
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

// Two names of one device node, whatever their paths.
bool same_device(const std::string &a, const std::string &b) {
    if (a == b)
        return true;
    struct stat sa;
    struct stat sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    const bool both_block = S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode);
    const bool both_char = S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode);
    return (both_block || both_char) && sa.st_rdev == sb.st_rdev;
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

} // namespace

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

namespace {

// The other programs that have the node open, as "name (pid N)" in the
// order of their process numbers. Best effort: what /proc lets us see.
std::vector<std::string> holders_of(const std::string &node) {
    std::vector<std::pair<long, std::string>> found;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const fs::directory_entry &process : fs::directory_iterator(state().places.proc, error)) {
        const std::string pid = process.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        std::error_code fd_error;
        for (const fs::directory_entry &fd :
             fs::directory_iterator(process.path() / "fd", fd_error)) {
            std::error_code link_error;
            const std::string target = fs::read_symlink(fd.path(), link_error).string();
            if (link_error || !(target == node || same_device(fd.path().string(), node)))
                continue;
            found.emplace_back(std::atol(pid.c_str()),
                               first_line(process.path() / "comm") + " (pid " + pid + ")");
            break;
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> holders;
    for (const auto &[number, holder] : found)
        holders.push_back(holder);
    return holders;
}

void say_busy(const std::string &node) {
    passthrough::say("%s is in use by another program; close it and start again.\n", node.c_str());
    std::vector<std::string> holders = holders_of(node);
    if (holders.empty())
        return;
    if (holders.size() > HOLDERS_SHOWN) {
        holders.resize(HOLDERS_SHOWN);
        holders.push_back("...");
    }
    std::string named;
    for (const std::string &holder : holders)
        named += (named.empty() ? "" : ", ") + holder;
    passthrough::say("%s is open in %s.\n", node.c_str(), named.c_str());
}

void say_open_failure(const std::string &path, int error) {
    if (error == EBUSY)
        say_busy(path);
    else if (error == EACCES || error == EPERM)
        passthrough::say("Cannot open %s read-write: permission denied; %s.\n", path.c_str(),
                         permission_hint(path).c_str());
    else
        passthrough::say("Cannot open %s read-write: %s.\n", path.c_str(), std::strerror(error));
}

// One node opened for the hold; -1 when the screen says why not.
int hold_node(const std::string &path, int flags) {
    const int fd = state().pass_through->open(path, flags);
    if (fd < 0)
        say_open_failure(path, errno);
    return fd;
}

// The sysfs directory entry below `dir` whose `dev` attribute is `number`
// ("MAJOR:MINOR"), filtered by its name's prefix; empty when none.
std::string entry_with_number(const fs::path &dir, const std::string &prefix,
                              const std::string &number) {
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && first_line(entry.path() / "dev") == number)
            return name;
    }
    return "";
}

// A node of another name (a copy made with mknod, a link the rules made):
// the drive whose generic or block device has its device number, as sysfs
// lists them.
void resolve_by_number(Drive &drive, const std::string &path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return;
    const std::string number =
        std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
    const fs::path sysfs = state().places.sysfs;
    if (S_ISCHR(status.st_mode)) {
        const std::string generic =
            entry_with_number(sysfs / "class" / "scsi_generic", "sg", number);
        if (!generic.empty()) {
            drive.node = drive.generic = "/dev/" + generic;
            drive.block = block_of_generic(generic);
        }
    } else if (S_ISBLK(status.st_mode)) {
        const std::string block = entry_with_number(sysfs / "block", "sr", number);
        if (!block.empty()) {
            drive.node = drive.block = "/dev/" + block;
            drive.generic = generic_of_block(block);
        }
    }
}

} // namespace

std::string block_of_generic(const std::string &generic_name) {
    return only_entry(fs::path(state().places.sysfs) / "class" / "scsi_generic" / generic_name /
                      "device" / "block");
}

Drive drive_of_node(const std::string &path) {
    Drive drive;
    drive.node = path;
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    const fs::path named = error ? fs::path(path) : real;
    const std::string name = named.filename().string();
    if (name.rfind("sr", 0) == 0) {
        drive.node = drive.block = named.string();
        drive.generic = generic_of_block(name);
    } else if (name.rfind("sg", 0) == 0) {
        drive.node = drive.generic = named.string();
        drive.block = block_of_generic(name);
    } else {
        resolve_by_number(drive, named.string());
    }
    return drive;
}

bool is_paired(const Drive &drive) {
    return !drive.generic.empty() || !drive.block.empty();
}

void say_unpaired(const std::string &path) {
    passthrough::say("%s is neither a CD drive's /dev/srN nor its /dev/sgN, and sysfs names no "
                     "drive with its device number; name /dev/srN or /dev/sgN.\n",
                     path.c_str());
}

int hold_drive(Drive &drive) {
    if (!drive.block.empty()) {
        const std::string mounted = mount_point_of(drive.block);
        if (!mounted.empty()) {
            passthrough::say("%s is mounted on %s; unmount it first.\n", drive.block.c_str(),
                             mounted.c_str());
            return 0;
        }
    } else if (!drive.generic.empty()) {
        passthrough::say("%s has no block device; the upgrade holds %s alone.\n",
                         drive.generic.c_str(), drive.generic.c_str());
    }
    // The generic node first: its O_EXCL open fails while anyone else has it
    // open, and the block device's open already sends the drive commands.
    int generic_fd = -1;
    if (!drive.generic.empty() && (generic_fd = hold_node(drive.generic, HOLD_FLAGS)) < 0)
        return 0;
    int block_fd = -1;
    if (!drive.block.empty() && (block_fd = hold_node(drive.block, HOLD_FLAGS)) < 0) {
        if (generic_fd >= 0)
            state().pass_through->close(generic_fd);
        return 0;
    }
    if (drive.node == drive.generic) {
        drive.fd = generic_fd;
        drive.hold_fd = block_fd;
    } else if (drive.node == drive.block) {
        drive.fd = block_fd;
        drive.hold_fd = generic_fd;
    } else {
        // A node sysfs does not pair could reach the drive past the hold.
        for (const int fd : {generic_fd, block_fd})
            if (fd >= 0)
                state().pass_through->close(fd);
        say_unpaired(drive.node);
        return 0;
    }
    return 1;
}

void release_drive(Drive &drive) {
    PassThrough *pass_through = state().pass_through.get();
    for (int *fd : {&drive.fd, &drive.hold_fd}) {
        if (*fd >= 0 && pass_through != nullptr)
            pass_through->close(*fd);
        *fd = -1;
    }
}

} // namespace sg
