// What a run must find in its image file and send, worked out on a copy of
// the in-memory file with the same file operations in the same order as the
// run makes them: the bank search over the executable, the identification
// block and the bank reads of one download. A reference for the files
// target's checks, kept apart from the logic it checks.
#pragma once

#include "fuzz/harness/memfiles.h"
#include "fuzz/harness/promises.h"

#include <array>
#include <string>
#include <vector>

namespace fuzz {

struct OracleResult {
    bool search_failed = false; // the bank search's read delivered nothing
    std::array<uint32_t, 7> data_address{};
    uint32_t agid_ptr = 0;
    std::array<uint8_t, 4> checksum_digits{};
    std::array<uint8_t, 5> identification{};
    ImageFacts facts;
};

// `receive_mem` is what the transfer buffer holds when the search starts
// (the INQUIRY data of discovery). `path` names the image file in `files`.
OracleResult predict_download(MemFileSystem files, const std::string &path, bool own_executable,
                              std::vector<uint8_t> receive_mem);

} // namespace fuzz
