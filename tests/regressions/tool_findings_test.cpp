// Faults the fuzz targets of the files users hand the tools found, replayed
// as those targets judge them (fuzz/fuzz_cdrwfw.cpp: cdrwfw's check against
// the utility's own bank search, fuzz/harness/bank_search.h).
#include "fuzz/harness/bank_search.h"
#include "fuzz/harness/fixtures.h"

#include "report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// fuzz_cdrwfw's input 00 01 03 01 06 10: the executable cut 16 bytes into
// chunk 6, ahead of the seventh marker block. The search's last read is
// short and leaves chunk 5 in the buffer behind its 16 bytes, so the utility
// takes bank 6 from bank 5's marker block a second time; check said only
// that six marker blocks are in the file, nothing of the bank the search
// takes from where the file has none.
TEST(CdrwfwFinding, CheckNamesTheBankTheSearchTakesFromTheStaleBuffer) {
    std::vector<uint8_t> file = fuzz::executable_file();
    file.resize(6 * cdrwfw::CHUNK_SIZE + 16);

    const fuzz::UtilitySearch utility = fuzz::utility_bank_search(file);
    ASSERT_FALSE(utility.read_error);
    ASSERT_EQ(utility.banks_found, cdrwfw::BANKS);
    const uint32_t bank5_marker = utility.data_address[5] - cdrwfw::MARKER_BLOCK_SIZE;
    const uint32_t bank6_marker = utility.data_address[6] - cdrwfw::MARKER_BLOCK_SIZE;
    EXPECT_EQ(bank6_marker, 6 * cdrwfw::CHUNK_SIZE + bank5_marker % cdrwfw::CHUNK_SIZE);

    const cdrwfw::Report report = cdrwfw::check("FILE", file, std::nullopt);
    EXPECT_FALSE(report.sound);
    EXPECT_NE(report.text.find("FILE: only 6 of the seven marker blocks are in the file\n"),
              std::string::npos)
        << report.text;
    EXPECT_NE(report.text.find("FILE: bank search: takes bank 6 from " +
                               cdrwfw::hex_offset(bank6_marker) +
                               ", where the file has no marker block of its own\n"),
              std::string::npos)
        << report.text;
}

} // namespace
