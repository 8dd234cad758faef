// The bank search over fixture files: the logic's FindEntryPoint through the
// host's file operations, and cdrwfw's reading of the same bytes, which must
// agree with it.
#include "atapi/transport.h"
#include "control/startup.h"
#include "image/container.h"
#include "image_builder.h"
#include "utility_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

using cdrwfw::Bytes;

constexpr uint32_t AGID_UNTOUCHED = 0x5EA5C4ED;
constexpr uint8_t FILLER = 'Z'; // the marker's first character: every byte is a candidate

// A file of filler bytes with pieces put at chosen offsets.
class Fixture {
  public:
    explicit Fixture(std::size_t size) : bytes_(size, FILLER) {}

    Fixture &put(std::size_t offset, const Bytes &piece) {
        if (bytes_.size() < offset + piece.size())
            bytes_.resize(offset + piece.size(), FILLER);
        std::copy(piece.begin(), piece.end(), bytes_.begin() + static_cast<long>(offset));
        return *this;
    }
    Fixture &put(std::size_t offset, const std::string &text) {
        return put(offset, Bytes(text.begin(), text.end()));
    }

    const Bytes &bytes() const { return bytes_; }

  private:
    Bytes bytes_;
};

Bytes marker() {
    return cdrwfw::marker_block();
}

// The image as the build lays it out, with its identification block at `offset`.
Bytes image() {
    return cdrwfw::raw_image(cdrwfw::sample_payload(), "AB2C ");
}

std::size_t first_marker_of_image_at(std::size_t offset) {
    return offset + cdrw::ID_BLOCK_SIZE;
}

std::vector<uint32_t> image_markers(std::size_t id_offset) {
    std::vector<uint32_t> markers;
    for (int bank = 0; bank < cdrw::BANKS; ++bank)
        markers.push_back(static_cast<uint32_t>(first_marker_of_image_at(id_offset) +
                                                static_cast<std::size_t>(bank) * 40990));
    return markers;
}

struct SearchCase {
    const char *name;
    std::function<Bytes()> make;
    std::vector<uint32_t> markers; // where the search takes its marker blocks, in order
};

void PrintTo(const SearchCase &c, std::ostream *os) {
    *os << c.name;
}

class BankSearchTest : public ::testing::TestWithParam<SearchCase> {
  protected:
    // Runs the logic's search on `bytes` from a file, as the start-up leaves it.
    void run_logic(const Bytes &bytes) {
        const std::filesystem::path path =
            std::filesystem::path(::testing::TempDir()) /
            ("bank_search_" + std::to_string(::getpid()) + "_" + GetParam().name);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        cdrw::rfd = platform::open(path.c_str(), platform::OPEN_READ | platform::OPEN_BINARY);
        ASSERT_GE(cdrw::rfd, 0) << path;
        cdrw::filesize = static_cast<uint32_t>(bytes.size());
        // What an earlier search or transfer left must not matter.
        std::fill(std::begin(cdrw::data_address), std::end(cdrw::data_address), 0xDEADBEEF);
        std::memset(cdrw::receive_mem, 0, sizeof cdrw::receive_mem);
        cdrw::AGID_ptr = AGID_UNTOUCHED;
        cdrw::FindEntryPoint();
        platform::close(cdrw::rfd);
        std::filesystem::remove(path);
    }
};

TEST_P(BankSearchTest, FindsTheMarkerBlocksTheSearchRulesGive) {
    const SearchCase &c = GetParam();
    const Bytes bytes = c.make();
    run_logic(bytes);

    for (std::size_t bank = 0; bank < cdrw::BANKS; ++bank) {
        const uint32_t expected = bank < c.markers.size() ? c.markers[bank] + 30 : 0;
        EXPECT_EQ(cdrw::data_address[bank], expected) << "data_address[" << bank << "]";
    }
    EXPECT_EQ(cdrw::AGID_ptr, c.markers.empty() ? AGID_UNTOUCHED : c.markers.front() - 9);

    // cdrwfw reports what the utility finds: the same marker blocks.
    const cdrwfw::SearchResult tool = cdrwfw::find_entry_point(bytes);
    EXPECT_EQ(tool.markers, c.markers);
    for (std::size_t bank = 0; bank < cdrw::BANKS; ++bank)
        EXPECT_EQ(tool.data_address[bank], cdrw::data_address[bank]) << "tool, bank " << bank;
    if (!c.markers.empty()) {
        EXPECT_EQ(tool.agid_ptr, cdrw::AGID_ptr);
    }
}

const std::string TEXT(cdrwfw::MARKER_TEXT);

INSTANTIATE_TEST_SUITE_P(
    Cases, BankSearchTest,
    ::testing::Values(
        // data_address[k] = P + 30 + 40990 k, AGID_ptr = P - 9.
        SearchCase{"ImageBehindFiller", [] { return Fixture(1000).put(1000, image()).bytes(); },
                   image_markers(1000)},
        SearchCase{"TextFollowedByNonZeroIsNoMarker",
                   [] { return Fixture(1000).put(100, TEXT + "X").put(1000, image()).bytes(); },
                   image_markers(1000)},
        // Text and zero byte make a marker whatever the other 11 bytes hold;
        // it is the first of chunk 0, so the image's own first marker is lost.
        SearchCase{"TextWithZeroIsAMarkerWhateverFollows",
                   [] {
                       return Fixture(1000)
                           .put(100, TEXT + std::string(1, '\0') + "elevenbytes")
                           .put(1000, image())
                           .bytes();
                   },
                   {100, 41999, 82989, 123979, 164969, 205959, 246949}},
        SearchCase{"SecondMarkerInAChunkIsLost",
                   [] { return Fixture(2000).put(100, marker()).put(200, marker()).bytes(); },
                   {100}},
        // 40941 is the last start whose 19 bytes fit; one more crosses.
        SearchCase{
            "MarkerCrossingAChunkEndIsNotFound",
            [] {
                return Fixture(3 * 40960).put(40941, marker()).put(40960 + 40942, marker()).bytes();
            },
            {40941}},
        SearchCase{"FewerThanSevenLeaveTheRestZero",
                   [] {
                       return Fixture(3 * 40960)
                           .put(10, marker())
                           .put(40960 + 20, marker())
                           .put(2 * 40960 + 30, marker())
                           .bytes();
                   },
                   {10, 40980, 81950}},
        SearchCase{"StopsAfterTheSeventh",
                   [] {
                       Fixture f(9 * 40960);
                       for (std::size_t chunk = 0; chunk < 9; ++chunk)
                           f.put(chunk * 40960 + 500, marker());
                       return f.bytes();
                   },
                   {500, 41460, 82420, 123380, 164340, 205300, 246260}},
        // A short last read leaves the previous chunk in the buffer's tail,
        // and the search takes the marker it finds there: a second marker of
        // chunk 0 reappears one chunk on, behind the end of the file.
        SearchCase{
            "ShortReadSearchesThePreviousChunksTail",
            [] { return Fixture(40960 + 1000).put(100, marker()).put(30000, marker()).bytes(); },
            {100, 40960 + 30000}},
        // AGID_ptr wraps below offset 0, as the unsigned offset does.
        SearchCase{"MarkerAtOffsetZero", [] { return Fixture(100).put(0, marker()).bytes(); }, {0}},
        SearchCase{"NoMarkerAtAll", [] { return Fixture(50000).bytes(); }, {}}),
    [](const auto &info) { return info.param.name; });

} // namespace
