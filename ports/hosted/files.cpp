// The file operations on the host: read-only, binary, over host paths. A
// path may be written as DOS writes it, with backslashes.
#include "platform/platform.h"
#include "ports/hosted/process.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int SUPPORTED_ACCESS = OPEN_READ | OPEN_BINARY;
constexpr uint64_t LARGEST_LENGTH = UINT32_MAX; // what filelength can say

// What DOS would not open, or the utility could not measure, is refused
// with the reason on standard error; the utility then reports the open
// failure as it does for a missing file.
bool acceptable(const char *path, const struct stat &status) {
    if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode) && !S_ISBLK(status.st_mode)) {
        std::fprintf(stderr, "%s: %s: %s, not a regular file or a device\n", host::message_name(),
                     path,
                     S_ISDIR(status.st_mode)    ? "a directory"
                     : S_ISFIFO(status.st_mode) ? "a FIFO"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                                                : "an unusual file");
        return false;
    }
    if (S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) > LARGEST_LENGTH) {
        std::fprintf(stderr, "%s: %s: too large, %llu bytes (at most %llu)\n", host::message_name(),
                     path, static_cast<unsigned long long>(status.st_size),
                     static_cast<unsigned long long>(LARGEST_LENGTH));
        return false;
    }
    return true;
}

} // namespace

int open(const char *path, int access) {
    if (path == nullptr || (access & OPEN_READ) == 0 || (access & ~SUPPORTED_ACCESS) != 0)
        return -1;
    std::string host_path(path);
    for (char &c : host_path) {
        if (c == '\\')
            c = '/';
    }
    // Not blocking: a FIFO with no writer would hold the open for ever.
    const int handle = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle < 0)
        return -1;
    struct stat status;
    if (::fstat(handle, &status) != 0 || !acceptable(path, status) ||
        ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(handle);
        return -1;
    }
    return handle;
}

int32_t read(int handle, void *buffer, uint32_t count) {
    if (buffer == nullptr && count > 0)
        return -1;
    const uint32_t wanted = count > INT32_MAX ? INT32_MAX : count;
    uint32_t delivered = 0;
    while (delivered < wanted) {
        const ssize_t n =
            ::read(handle, static_cast<char *>(buffer) + delivered, wanted - delivered);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return delivered > 0 ? static_cast<int32_t>(delivered) : -1;
        if (n == 0)
            break;
        delivered += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(delivered);
}

int32_t lseek(int handle, int32_t offset, int whence) {
    if (whence != SEEK_FROM_START || offset < 0)
        return -1;
    const off_t position = ::lseek(handle, offset, SEEK_SET);
    return position < 0 ? -1 : static_cast<int32_t>(position);
}

uint32_t filelength(int handle) {
    struct stat status;
    if (::fstat(handle, &status) != 0 || status.st_size < 0 ||
        static_cast<uint64_t>(status.st_size) > LARGEST_LENGTH)
        return 0;
    return static_cast<uint32_t>(status.st_size);
}

int close(int handle) {
    return ::close(handle) == 0 ? 0 : -1;
}

} // namespace platform
