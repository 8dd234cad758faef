/*
 * Ties a folder's life to an object: the constructor creates it, the destructor deletes it.
 */
#include "temp_folder.h"

#include "image_format.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

namespace cdrwfw {

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string &prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the Xs in place, so pattern then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw FileError(pattern + ": cannot create: " + std::strerror(errno));
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace cdrwfw
