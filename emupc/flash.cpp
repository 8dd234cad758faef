/*
 * Holds the flash contents in memory, with an optional file behind them. The constructor loads the
 * file, program() changes memory only, and commit() writes it out.
 */
#include "flash.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "hw.h"

namespace emupc {

namespace {
// An erased flash.
constexpr uint8_t kErased = 0xFF;
} // namespace

Flash::Flash(std::string path) : path_(std::move(path)), bytes_(kFlashBytes, kErased) {
    if (path_.empty())
        return;
    std::ifstream file(path_, std::ios::binary);
    if (!file)
        return; // created at the first successful programming
    std::vector<uint8_t> content((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
    // A file of another size is rejected, not padded or cut.
    if (content.size() != bytes_.size())
        throw std::runtime_error("flash file " + path_ + " holds " +
                                 std::to_string(content.size()) + " bytes, not " +
                                 std::to_string(kFlashBytes));
    bytes_ = std::move(content);
}

void Flash::program(const std::vector<uint8_t> &image) {
    bytes_ = image;
    // A short image is padded with erased bytes and a long one is cut.
    bytes_.resize(kFlashBytes, kErased);
    ++programmings_;
}

void Flash::commit() {
    if (path_.empty())
        return;
    // Written beside the real file first, so a failed write leaves the previous contents intact.
    const std::string temporary = path_ + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(bytes_.data()),
                   static_cast<std::streamsize>(bytes_.size()));
        if (!file) {
            write_error_ = "cannot write " + temporary;
            return;
        }
    }
    // The stream's scope has ended, so the file is closed before it is renamed. Success clears an
    // earlier error.
    if (std::rename(temporary.c_str(), path_.c_str()) != 0)
        write_error_ = "cannot rename " + temporary + " to " + path_;
    else
        write_error_.clear();
}

} // namespace emupc
