// The platform's file operations over the installed in-memory file system.
#include "fuzz/harness/memfiles.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

namespace {

// Borrowed, not owned: it must outlive its use by the platform functions below.
MemFileSystem *installed = nullptr;

// Handles start above the standard streams, as a DOS handle would.
constexpr int kFirstHandle = 5;

} // namespace

void install_files(MemFileSystem *files) {
    installed = files;
}

// A closed handle keeps its slot, so numbers are not reused: after 5 is opened and closed, the
// next open gives 6. The pointer returned holds only until the next open, which may move the
// vector's elements.
MemFileSystem::Open *MemFileSystem::find(int handle) {
    const int index = handle - kFirstHandle;
    if (index < 0 || index >= static_cast<int>(handles_.size()) || !handles_[index].open)
        return nullptr;
    return &handles_[index];
}

int MemFileSystem::open(const char *path) {
    auto it = files_.find(path);
    if (it == files_.end())
        return -1;
    handles_.push_back(Open{&it->second});
    ++log_.opens;
    ++log_.open_handles;
    return kFirstHandle + static_cast<int>(handles_.size()) - 1;
}

int32_t MemFileSystem::read(int handle, void *buffer, uint32_t count) {
    Open *h = find(handle);
    if (h == nullptr || (buffer == nullptr && count > 0))
        return -1;
    ++log_.reads;
    ++h->reads;
    // Counted per handle and before the test, so the first read is number 1; a failing read leaves
    // the position where it was.
    if (h->file->failing_read != 0 && h->reads == h->file->failing_read)
        return -1;
    const uint64_t size = h->file->bytes.size();
    // Each limit can only lower n. At position 90 of 100 bytes a read of 40 gets 10; a read_cap of
    // 8 makes it 8; a deliver_total of 50 with 45 delivered makes it 5. A position past the end
    // gives 0 instead of a wrapped difference.
    uint64_t n = h->position < size ? std::min<uint64_t>(count, size - h->position) : 0;
    if (h->file->read_cap != 0)
        n = std::min<uint64_t>(n, h->file->read_cap);
    if (h->file->deliver_total >= 0) {
        const uint64_t total = static_cast<uint64_t>(h->file->deliver_total);
        n = h->delivered < total ? std::min(n, total - h->delivered) : 0;
    }
    // The buffer may be null when count is 0, and memcpy must not get a null pointer even for no
    // bytes.
    if (n > 0)
        std::memcpy(buffer, h->file->bytes.data() + h->position, n);
    h->position += n;
    h->delivered += n;
    return static_cast<int32_t>(n);
}

int32_t MemFileSystem::lseek(int handle, int32_t offset) {
    Open *h = find(handle);
    if (h == nullptr || offset < 0)
        return -1;
    ++h->seeks;
    if (h->file->failing_seek != 0 && h->seeks == h->file->failing_seek)
        return -1;
    // An offset past the end is accepted; a read there delivers 0. Seeking back does not reset
    // delivered.
    h->position = static_cast<uint64_t>(offset);
    return offset;
}

uint32_t MemFileSystem::filelength(int handle) {
    Open *h = find(handle);
    if (h == nullptr)
        return 0;
    if (h->file->reported_length >= 0)
        return static_cast<uint32_t>(std::min<int64_t>(h->file->reported_length, UINT32_MAX));
    return static_cast<uint32_t>(h->file->bytes.size());
}

int MemFileSystem::close(int handle) {
    Open *h = find(handle);
    if (h == nullptr)
        return -1;
    // find rejects a closed handle, so a second close gives -1 and open_handles drops once per
    // open.
    h->open = false;
    ++log_.closes;
    --log_.open_handles;
    return 0;
}

} // namespace fuzz

namespace platform {

int open(const char *path, int access) {
    if (fuzz::installed == nullptr || path == nullptr || (access & OPEN_READ) == 0)
        return -1;
    return fuzz::installed->open(path);
}

int32_t read(int handle, void *buffer, uint32_t count) {
    return fuzz::installed ? fuzz::installed->read(handle, buffer, count) : -1;
}

// Offsets are absolute in MemFileSystem, so a seek from elsewhere is refused and moves nothing.
int32_t lseek(int handle, int32_t offset, int whence) {
    if (fuzz::installed == nullptr || whence != SEEK_FROM_START)
        return -1;
    return fuzz::installed->lseek(handle, offset);
}

uint32_t filelength(int handle) {
    return fuzz::installed ? fuzz::installed->filelength(handle) : 0;
}

int close(int handle) {
    return fuzz::installed ? fuzz::installed->close(handle) : -1;
}

} // namespace platform
