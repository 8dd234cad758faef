// A folder of its own below the system's temporary folder, for one run's
// files; removed with the object, whatever it holds.
#pragma once

#include <filesystem>
#include <string>

namespace cdrwfw {

class TempFolder {
  public:
    // The folder's name starts with prefix; throws FileError when it cannot
    // be made.
    explicit TempFolder(const std::string &prefix);
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

} // namespace cdrwfw
