// A file read whole, for the tests and the harnesses that look at what a run
// left: its transcript, its port trace, a drive's flash.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>

namespace support {

// In one read: a run's trace has a line for every port access, and taking
// it a character at a time was most of a test's own time under the
// sanitizers. A file that is not there reads as empty. Container: a
// std::string or a vector of bytes.
template <typename Container> Container read_whole_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Container whole;
    if (!in)
        return whole;
    whole.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(whole.data()), static_cast<std::streamsize>(whole.size()));
    whole.resize(static_cast<std::size_t>(in.gcount()));
    return whole;
}

} // namespace support
