// The file operations on Windows: read-only, binary, through the C runtime,
// the path opened in its wide form.
#include "platform/platform.h"
#include "ports/windows/wide_text.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>

namespace platform {

namespace {
constexpr int SUPPORTED_ACCESS = OPEN_READ | OPEN_BINARY;
constexpr uint64_t LARGEST_LENGTH = UINT32_MAX; // what filelength can say
} // namespace

// Only a regular file of less than 4 GiB: the utility measures it, and a
// device or a pipe would not end. What is refused is said on stderr; the
// utility then reports the open failure as for a missing file.
int open(const char *path, int access) {
    if (path == nullptr || (access & OPEN_READ) == 0 || (access & ~SUPPORTED_ACCESS) != 0)
        return -1;
    const std::wstring wide = win::wide_path(path);
    if (wide.empty())
        return -1;
    const int handle = ::_wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
    if (handle < 0)
        return -1;
    struct _stat64 status;
    if (::_fstat64(handle, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG ||
        static_cast<uint64_t>(status.st_size) > LARGEST_LENGTH) {
        std::fprintf(stderr, "cdrwflash-win: %s: not a regular file of less than 4 GiB\n", path);
        ::_close(handle);
        return -1;
    }
    return handle;
}

int32_t read(int handle, void *buffer, uint32_t count) {
    if (buffer == nullptr && count > 0)
        return -1;
    const unsigned wanted = count > INT_MAX ? INT_MAX : count;
    return ::_read(handle, buffer, wanted);
}

int32_t lseek(int handle, int32_t offset, int whence) {
    if (whence != SEEK_FROM_START || offset < 0)
        return -1;
    return static_cast<int32_t>(::_lseek(handle, offset, SEEK_SET));
}

uint32_t filelength(int handle) {
    const int64_t length = ::_filelengthi64(handle);
    return length < 0 || static_cast<uint64_t>(length) > LARGEST_LENGTH
               ? 0
               : static_cast<uint32_t>(length);
}

int close(int handle) {
    return ::_close(handle) == 0 ? 0 : -1;
}

} // namespace platform
