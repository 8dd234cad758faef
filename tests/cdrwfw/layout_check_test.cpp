// The layout checker on fixture files, each breaking one rule the bank search
// relies on: the rule named must be the one broken.
#include "image_builder.h"
#include "layout_rules.h"
#include "report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using namespace cdrwfw;

constexpr std::uint8_t FILLER = 'Z';
const std::string ID = "AB2C ";

Bytes payload() {
    return sample_payload();
}

// The raw image with its identification block at `offset` of a file of filler.
Bytes image_at(std::size_t offset, const Bytes &image) {
    Bytes file(offset + image.size() + 64, FILLER);
    std::copy(image.begin(), image.end(), file.begin() + static_cast<long>(offset));
    return file;
}

Bytes image_at(std::size_t offset) {
    return image_at(offset, raw_image(payload(), ID));
}

void put(Bytes &file, std::size_t offset, const Bytes &piece) {
    std::copy(piece.begin(), piece.end(), file.begin() + static_cast<long>(offset));
}

struct RuleCase {
    const char *name;
    std::function<Bytes()> make;
    bool with_expected_image; // check against the payload and identification
    std::set<int> rules;      // broken rules; 0 for an image missing or incomplete
};

void PrintTo(const RuleCase &c, std::ostream *os) {
    *os << c.name;
}

class LayoutCheckTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(LayoutCheckTest, NamesTheRuleBroken) {
    const RuleCase &c = GetParam();
    std::optional<ExpectedImage> expected;
    if (c.with_expected_image)
        expected = ExpectedImage{payload(), ID};
    const Layout layout = check_layout(c.make(), expected);
    std::set<int> rules;
    std::string texts;
    for (const Violation &v : layout.violations) {
        rules.insert(v.rule);
        texts += v.text + "\n";
    }
    EXPECT_EQ(rules, c.rules) << texts;
    for (const Violation &v : layout.violations) {
        if (v.rule != 0) {
            EXPECT_NE(v.text.find("rule " + std::to_string(v.rule) + " broken"), std::string::npos)
                << v.text;
        }
    }
}

// The identification block at 40851 puts bank 3's marker at 40950 of its
// chunk: its 19 bytes reach into the next one.
constexpr std::size_t CROSSING_OFFSET = 40851;

INSTANTIATE_TEST_SUITE_P(
    Rules, LayoutCheckTest,
    ::testing::Values(
        RuleCase{"SoundImage", [] { return image_at(4096); }, false, {}},
        RuleCase{"SoundImageAsBuilt", [] { return image_at(4096); }, true, {}},
        RuleCase{"NoRoomForTheIdentificationBlock",
                 [] {
                     const Bytes raw = raw_image(payload(), ID);
                     return Bytes(raw.begin() + ID_BLOCK_SIZE, raw.end());
                 },
                 false,
                 {1}},
        RuleCase{"IdentificationBlockWithoutDigits",
                 [] {
                     Bytes file = image_at(1000);
                     put(file, 1000, {'X', 'Y', 'Z', 'W'});
                     return file;
                 },
                 false,
                 {1}},
        RuleCase{"TwoMarkersInOneChunk",
                 [] {
                     Bytes file(200000, FILLER);
                     put(file, 0, {'1', '2', '3', '4', 'A', 'B', '2', 'C', ' '});
                     for (std::size_t k = 0; k < BANKS; ++k)
                         put(file, ID_BLOCK_SIZE + 20000 * k, marker_block());
                     return file;
                 },
                 false,
                 {2}},
        // The bank search examines the marker text and the zero byte alone.
        RuleCase{"MarkerBlocksWithOtherBytesBehindTheZero",
                 [] {
                     Bytes file = image_at(4096);
                     for (std::size_t k = 0; k < BANKS; ++k)
                         put(file, 4096 + ID_BLOCK_SIZE + k * MARKER_SPACING + MARKER_MATCH_SIZE,
                             Bytes(MARKER_BLOCK_SIZE - MARKER_MATCH_SIZE, 0xAA));
                     return file;
                 },
                 false,
                 {}},
        RuleCase{"MarkerCrossesAChunkEnd", [] { return image_at(CROSSING_OFFSET); }, false, {3}},
        RuleCase{
            "MarkerCrossesAChunkEndAsBuilt", [] { return image_at(CROSSING_OFFSET); }, true, {3}},
        RuleCase{"MarkerTextAheadOfTheImage",
                 [] {
                     Bytes file = image_at(1000);
                     put(file, 100, marker_constant());
                     return file;
                 },
                 false,
                 {4}},
        // A payload that holds the marker text: the build must refuse it.
        RuleCase{"MarkerTextInsideABank",
                 [] {
                     Bytes p = payload();
                     put(p, bank_start(2) + 1234, marker_constant());
                     return image_at(4096, raw_image(p, ID));
                 },
                 false,
                 {4}},
        RuleCase{"SixBanksOnly",
                 [] {
                     const Bytes raw = raw_image(payload(), ID);
                     return image_at(4096, Bytes(raw.begin(), raw.end() - 16384 - 30 - 19));
                 },
                 false,
                 {0}},
        RuleCase{"AnotherImageThanTheBuildsOne",
                 [] { return image_at(4096, raw_image(payload(), "XY9Z ")); },
                 true,
                 {0}}),
    [](const auto &info) { return info.param.name; });

// Files the bank search reads wrongly although every marker it takes stands
// 40990 bytes from the next, each with checksum digits rewritten to the sum of
// the banks it then reads: check must name each bank read from elsewhere.
struct ElsewhereCase {
    const char *name;
    std::size_t image_offset;
    std::function<void(Bytes &, std::size_t first_marker)> spoil;
    std::vector<int> banks; // the banks the search reads from elsewhere
    std::string finding;    // a further line of the report
};

void PrintTo(const ElsewhereCase &c, std::ostream *os) {
    *os << c.name;
}

class CheckElsewhereTest : public ::testing::TestWithParam<ElsewhereCase> {};

TEST_P(CheckElsewhereTest, NamesEachBankReadFromElsewhere) {
    const ElsewhereCase &c = GetParam();
    Bytes file = image_at(c.image_offset);
    file.resize(file.size() + CHUNK_SIZE, FILLER); // the rest of the executable
    const std::size_t first_marker = c.image_offset + ID_BLOCK_SIZE;
    c.spoil(file, first_marker);
    const ImageView spoilt = view_image(file);
    ASSERT_EQ(spoilt.search.banks_found, BANKS);
    const std::string digits = checksum_digits(spoilt.computed);
    put(file, spoilt.search.agid_ptr, Bytes(digits.begin(), digits.end()));
    ASSERT_EQ(view_image(file).stored, view_image(file).computed);

    const Report report = check("f", file, std::nullopt);
    EXPECT_FALSE(report.sound) << report.text;
    const ImageView view = view_image(file);
    for (const int bank : c.banks) {
        const std::string line = "bank search: takes bank " + std::to_string(bank) + " from " +
                                 hex_offset(view.search.markers[static_cast<std::size_t>(bank)]) +
                                 ", its marker block is at " +
                                 hex_offset(first_marker + bank * MARKER_SPACING);
        EXPECT_NE(report.text.find(line), std::string::npos) << report.text;
    }
    EXPECT_NE(report.text.find(c.finding), std::string::npos) << report.text;
    for (int bank = 0; bank < BANKS; ++bank) {
        if (std::find(c.banks.begin(), c.banks.end(), bank) == c.banks.end()) {
            EXPECT_EQ(report.text.find("takes bank " + std::to_string(bank) + " "),
                      std::string::npos)
                << report.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Check, CheckElsewhereTest,
    ::testing::Values(
        // Bank 5 then comes from behind the seventh marker block, bank 6
        // from behind the marker constant, which the identification block at
        // 30000 puts into the chunk after the seventh marker block's.
        ElsewhereCase{
            "SixthMarkerBlockBroken",
            30000,
            [](Bytes &file, std::size_t first) { file[first + 5 * MARKER_SPACING] = 'z'; },
            {5, 6},
            "the marker block of bank 5 at 0x000395CF is broken"},
        // The identification block at 81922 puts the first marker block at
        // 11 of its chunk; one more marker 40990 bytes ahead lands at 40941 of
        // the chunk before, the last position the search matches, and every
        // bank moves one marker block back.
        ElsewhereCase{"MarkerAtChunkPosition40941",
                      81922,
                      [](Bytes &file, std::size_t first) {
                          ASSERT_EQ((first - MARKER_SPACING) % CHUNK_SIZE, LAST_MARKER_START);
                          put(file, first - MARKER_SPACING, marker_block());
                      },
                      {0, 1, 2, 3, 4, 5, 6},
                      "rule 4 broken: the marker text and a zero byte also stand at 0x00009FED"}),
    [](const auto &info) { return info.param.name; });

// A load module of any length, padded by append, keeps every marker inside
// its chunk.
TEST(LayoutAlignmentTest, AppendPadsTheLoadModuleToTheAlignment) {
    const Bytes raw = raw_image(payload(), ID);
    for (const std::size_t module_size :
         {std::size_t{0}, std::size_t{1}, std::size_t{40851}, std::size_t{40960 * 3 - 1}}) {
        const Bytes module(module_size, 0x90);
        const Bytes file = append_image(module, raw);
        ASSERT_TRUE(std::equal(module.begin(), module.end(), file.begin()));
        EXPECT_TRUE(check_layout(file, ExpectedImage{payload(), ID}).violations.empty())
            << "load module of " << module_size << " bytes";
    }
}

} // namespace
