// Faults the fuzz targets of the files users hand the tools found, replayed
// as those targets judge them (fuzz/fuzz_cdrwfw.cpp: cdrwfw's check against
// the utility's own bank search, fuzz/harness/bank_search.h; fuzz/
// fuzz_machine.cpp: the machine file's loader, fuzz/harness/machine_load.h).
#include "emupc/machine_file.h"
#include "fuzz/harness/bank_search.h"
#include "fuzz/harness/fixtures.h"
#include "fuzz/harness/machine_load.h"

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

// fuzz_machine's time-out of the third campaign: the loader took the words
// as C strings, so "spurious_us=6<NUL><NUL><NUL>0<NUL>rw" loaded as
// spurious_us=6, an interrupt every 6 us while the drive, asking for blocks
// of 127 bytes, kept the upgrade going for 8851 s of emulated time: 1.5e9
// interrupts, minutes of the host's time. A NUL byte now refuses its line.
TEST(MachineFinding, ANulByteRefusesItsLine) {
    const std::string finding("1 cdrw reason=3 on_command=0x5A late_interrupt=complete "
                              "late_us=1500 spurious_us=6\0\0\0"
                              "0\0rw data_out_block=127\0\0\0\0\0\0"
                              "0\n",
                              116);
    EXPECT_FALSE(fuzz::load_machine_text(finding));
    try {
        emupc::parse_machine(finding, "m.txt");
        ADD_FAILURE() << "accepted";
    } catch (const emupc::MachineFileError &error) {
        EXPECT_STREQ(error.what(), "m.txt:1: a NUL byte in the line");
    }
}

} // namespace
