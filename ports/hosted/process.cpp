// The program name that the utility splits at its last backslash, from the
// running executable.
#include <filesystem>

#include "ports/hosted/process.h"

namespace host {

namespace {
const char *message_name_given = "cdrwflash";
} // namespace

const char *message_name() {
    return message_name_given;
}

void name_messages(const char *name) {
    // Only the pointer is kept, so the caller's string must outlive every later message.
    message_name_given = name;
}

std::string dos_program_path(const std::string &executable, const std::string &directory) {
    namespace fs = std::filesystem;
    std::string path = executable;
    const fs::path relative = fs::path(executable).lexically_relative(fs::path(directory));
    // The relative form is empty when just one of the two paths is absolute, as with a bare
    // fallback name; the executable's path then stays. From /home/u, /home/u/bin/x becomes bin/x,
    // 5 characters against 13.
    if (!relative.empty() && relative.string().size() < path.size())
        path = relative.string();
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

std::string executable_path(const char *fallback) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(fallback) : self.string();
}

std::string program_name(const char *fallback) {
    std::error_code error;
    const std::string executable = executable_path(fallback);
    // A failure leaves the directory empty instead of throwing, and an absolute executable then
    // keeps its full path.
    const std::string directory = std::filesystem::current_path(error).string();
    return dos_program_path(executable, directory);
}

} // namespace host
