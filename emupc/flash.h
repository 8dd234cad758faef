// The drive's flash memory, optionally backed by a file: read at start when
// the file exists, written back only when a programming has completed and
// verified.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emupc {

class Flash {
  public:
    // Throws std::runtime_error when the file exists but cannot be used.
    explicit Flash(std::string path);

    const std::vector<uint8_t> &bytes() const { return bytes_; }
    // Programs the whole flash; the file behind it stays as it was.
    void program(const std::vector<uint8_t> &image);
    // A programming that went wrong at one byte: its bits inverted.
    void invert(size_t at) { bytes_.at(at) = static_cast<uint8_t>(~bytes_.at(at)); }
    // Writes what the flash holds to the file: aside, then renamed over it,
    // so the file holds either the old content or the new one.
    void commit();
    uint64_t programmings() const { return programmings_; }
    // Why the last write of the file failed, empty when it did not.
    const std::string &write_error() const { return write_error_; }

  private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    uint64_t programmings_ = 0;
    std::string write_error_;
};

} // namespace emupc
