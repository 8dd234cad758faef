// The file operations on the host: read-only, binary, over host paths. A
// path may be written as DOS writes it, with backslashes.
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int SUPPORTED_ACCESS = OPEN_READ | OPEN_BINARY;

} // namespace

// Only OPEN_READ, alone or with OPEN_BINARY, is accepted; any other bit gives -1 before the host
// file system is touched.
int open(const char *path, int access) {
    if (path == nullptr || (access & OPEN_READ) == 0 || (access & ~SUPPORTED_ACCESS) != 0)
        return -1;
    std::string host_path(path);
    for (char &c : host_path) {
        if (c == '\\')
            c = '/';
    }
    const int handle = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return -1;
    // DOS opens no directory as a file.
    struct stat status;
    // The descriptor is already open here, so both failures must close it or it would leak.
    if (::fstat(handle, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(handle);
        return -1;
    }
    return handle;
}

// Gathers short host reads until `count` bytes or end of file: with 10000 bytes left, a request
// for 40960 returns 10000 and the next one 0.
int32_t read(int handle, void *buffer, uint32_t count) {
    if (buffer == nullptr && count > 0)
        return -1;
    // Capped because the byte count must fit the signed 32-bit result.
    const uint32_t wanted = count > INT32_MAX ? INT32_MAX : count;
    uint32_t delivered = 0;
    while (delivered < wanted) {
        const ssize_t n =
            ::read(handle, static_cast<char *>(buffer) + delivered, wanted - delivered);
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes already delivered outrank the error; the caller sees -1 only if a later call fails
        // before delivering anything.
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

// A size above INT32_MAX gives -1 instead of a truncated length.
int32_t filelength(int handle) {
    struct stat status;
    if (::fstat(handle, &status) != 0 || status.st_size > INT32_MAX)
        return -1;
    return static_cast<int32_t>(status.st_size);
}

int close(int handle) {
    return ::close(handle) == 0 ? 0 : -1;
}

} // namespace platform
