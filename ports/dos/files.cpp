// Files through DOS (INT 21h). Every buffer and path is in our data
// segment, which is what DS holds for the call.
#include "platform/platform.h"
#include "ports/dos/dos_runtime.h"

namespace platform {

using namespace dos;

namespace {

// One DOS read or write moves at most this much (CX is 16 bits).
constexpr uint32_t LARGEST_TRANSFER = 0xFE00;

bool failed(const Registers &r) {
    return (r.flags & FLAG_CARRY) != 0;
}

// DOS function 42h: moves the file pointer to `position`, an unsigned
// 32-bit offset, and leaves the new one there.
bool seek(int handle, uint32_t &position, uint8_t origin) {
    Registers r = registers_for(DOS_SEEK, origin);
    r.bx = static_cast<uint16_t>(handle);
    r.cx = static_cast<uint16_t>(position >> 16);
    r.dx = static_cast<uint16_t>(position);
    interrupt(INT_DOS, r);
    if (failed(r))
        return false;
    position = static_cast<uint32_t>(r.dx) << 16 | r.ax;
    return true;
}

constexpr uint8_t SEEK_START = 0;
constexpr uint8_t SEEK_CURRENT = 1;
constexpr uint8_t SEEK_END = 2;

} // namespace

// DOS reads files as they are: there is no text mode to turn off, so the
// access word only needs to ask for reading.
int open(const char *path, int access) {
    if ((access & OPEN_READ) == 0)
        return -1;
    Registers r = registers_for(DOS_OPEN, DOS_OPEN_READ_ONLY);
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(path));
    interrupt(INT_DOS, r);
    return failed(r) ? -1 : r.ax;
}

int32_t read(int handle, void *buffer, uint32_t count) {
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t left = count - done;
        const uint16_t part =
            static_cast<uint16_t>(left < LARGEST_TRANSFER ? left : LARGEST_TRANSFER);
        Registers r = registers_for(DOS_READ);
        r.bx = static_cast<uint16_t>(handle);
        r.cx = part;
        r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(out + done));
        interrupt(INT_DOS, r);
        if (failed(r))
            return done == 0 ? -1 : static_cast<int32_t>(done);
        done += r.ax;
        if (r.ax < part)
            break; // the end of the file
    }
    return static_cast<int32_t>(done);
}

int32_t lseek(int handle, int32_t offset, int whence) {
    if (whence != SEEK_FROM_START || offset < 0)
        return -1;
    uint32_t position = static_cast<uint32_t>(offset);
    return seek(handle, position, SEEK_START) ? static_cast<int32_t>(position) : -1;
}

// The length from a seek to the end, unsigned: a file of 2 GiB or more is
// as long as it is, not negative. The file pointer goes back to where it
// stood.
uint32_t filelength(int handle) {
    uint32_t here = 0;
    if (!seek(handle, here, SEEK_CURRENT))
        return 0;
    uint32_t length = 0;
    if (!seek(handle, length, SEEK_END))
        length = 0;
    seek(handle, here, SEEK_START);
    return length;
}

int close(int handle) {
    Registers r = registers_for(DOS_CLOSE);
    r.bx = static_cast<uint16_t>(handle);
    interrupt(INT_DOS, r);
    return failed(r) ? -1 : 0;
}

} // namespace platform
