// The platform's file operations over files held in memory, with the ways a
// disk or a network drive can let a reader down: a length that promises more
// than the file delivers, reads that deliver less than asked, a read that
// fails. The fuzz harnesses build the utility with these in place of the
// host's files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fuzz {

struct MemFile {
    std::vector<uint8_t> bytes;
    // What filelength reports; negative: the true length.
    int64_t reported_length = -1;
    // Every read delivers at most this many bytes; 0: no limit.
    uint32_t read_cap = 0;
    // Reads stop delivering once this many bytes have been delivered in all
    // (the rest of the file is lost); negative: no limit.
    int64_t deliver_total = -1;
    // The read with this number (1 for the first) fails with -1; 0: none.
    uint32_t failing_read = 0;
    // The seek with this number fails with -1; 0: none.
    uint32_t failing_seek = 0;
};

// What the utility did with the files, for the harness's checks.
struct FileLog {
    uint32_t opens = 0;
    uint32_t closes = 0;
    uint32_t reads = 0;
    int open_handles = 0;
};

class MemFileSystem {
  public:
    // The path as the utility gives it, backslashes and all.
    void add(const std::string &path, MemFile file) { files_[path] = std::move(file); }
    const FileLog &log() const { return log_; }

    int open(const char *path);
    int32_t read(int handle, void *buffer, uint32_t count);
    int32_t lseek(int handle, int32_t offset);
    uint32_t filelength(int handle);
    int close(int handle);

  private:
    struct Open {
        MemFile *file;
        uint64_t position = 0;
        uint64_t delivered = 0;
        uint32_t reads = 0;
        uint32_t seeks = 0;
        bool open = true;
    };
    Open *find(int handle);

    std::map<std::string, MemFile> files_;
    std::vector<Open> handles_;
    FileLog log_;
};

// The file system the platform's file operations reach; none: every open fails.
void install_files(MemFileSystem *files);

} // namespace fuzz
