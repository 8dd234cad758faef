// The utility's own bank search (cdrw::FindEntryPoint) over a file in
// memory, as it runs at the start of a run on its own executable: the
// logic's globals as the program starts them, the file opened and measured
// by the platform's file operations, the program's end caught.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace fuzz {

struct UtilitySearch {
    bool read_error = false; // it ended the program with "Read file error"
    int banks_found = 0;
    std::array<uint32_t, 7> data_address{};
    uint32_t agid_ptr = 0; // as the search left it; meaningful with a bank found
};

UtilitySearch utility_bank_search(const std::vector<uint8_t> &file);

} // namespace fuzz
