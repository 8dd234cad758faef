// The program name that the utility splits at its last backslash.
#include <filesystem>

#include "host_machine.h"

namespace host {

std::string dos_program_path(const std::string &executable, const std::string &directory) {
    namespace fs = std::filesystem;
    std::string path = executable;
    std::error_code error;
    const fs::path relative = fs::path(executable).lexically_relative(fs::path(directory));
    if (!relative.empty() && relative.string().size() < path.size())
        path = relative.string();
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

} // namespace host
