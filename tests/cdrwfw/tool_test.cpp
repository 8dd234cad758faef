// The cdrwfw command: info on the built executable and on firmware files,
// seal round trips, the build's check, and bad input.
#include "image_builder.h"
#include "utility_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace cdrwfw;
namespace fs = std::filesystem;

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Unique to this process: CTest runs cases, and other builds run theirs, side
// by side.
fs::path temp_path(const std::string &name) {
    return fs::path(::testing::TempDir()) / ("cdrwfw_" + std::to_string(::getpid()) + "_" + name);
}

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes read(const fs::path &path) {
    const std::string text = slurp(path);
    return Bytes(text.begin(), text.end());
}

std::string quoted(const std::string &word) {
    return "'" + word + "'";
}

// Runs cdrwfw with the given words (each quoted for the shell).
ToolRun cdrwfw(const std::vector<std::string> &words) {
    const fs::path out = temp_path("run.out");
    const fs::path err = temp_path("run.err");
    std::string command = quoted(CDRWFW_PATH);
    for (const std::string &word : words)
        command += " " + quoted(word);
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string());
    const int status = std::system(command.c_str());
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return run;
}

TEST(InfoTest, BuiltExecutableHoldsSevenBanksAndAMatchingChecksum) {
    const ToolRun run = cdrwfw({"info", CDRWFLASH_PATH});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("read as the utility's own executable"), std::string::npos) << run.out;

    // Seven banks, 40990 bytes apart, with the identification block 9
    // bytes ahead of the first.
    const std::regex bank_line(
        R"(bank (\d): marker block at 0x([0-9A-F]+) \(chunk \d+\), data at 0x([0-9A-F]+))");
    std::vector<unsigned long> markers;
    for (auto m = std::sregex_iterator(run.out.begin(), run.out.end(), bank_line);
         m != std::sregex_iterator(); ++m) {
        EXPECT_EQ(std::stoul((*m)[1]), markers.size());
        markers.push_back(std::stoul((*m)[2], nullptr, 16));
        EXPECT_EQ(std::stoul((*m)[3], nullptr, 16), markers.back() + 30);
    }
    ASSERT_EQ(markers.size(), 7u) << run.out;
    for (std::size_t k = 1; k < markers.size(); ++k)
        EXPECT_EQ(markers[k] - markers[k - 1], 40990u);

    const Bytes payload = read(CDRW_PAYLOAD_PATH);
    const std::string digits = checksum_digits(byte_sum(payload));
    std::ostringstream id_line;
    id_line << "identification block at 0x" << std::hex << std::uppercase << std::setw(8)
            << std::setfill('0') << markers[0] - 9 << ": checksum digits \"" << digits
            << "\", identification \"" << CDRW_ID << "\"";
    EXPECT_NE(run.out.find(id_line.str()), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("computed checksum: 0x" + digits + " (matches)"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("layout rules: all four met"), std::string::npos) << run.out;
}

TEST(InfoTest, ShortFirmwareFileCountsItsMissingBytesAsZero) {
    Bytes file = sample_payload();
    file.resize(100000);
    const fs::path path = temp_path("short.bin");
    write(path, file);
    const ToolRun run = cdrwfw({"info", path.string()});
    fs::remove(path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("external firmware file"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the file's first 100000 bytes, then 162144 zero bytes"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("computed checksum: 0x" + checksum_digits(byte_sum(file))),
              std::string::npos)
        << run.out;
}

// Fewer than nine bytes: the identification block's other bytes stay zero.
TEST(InfoTest, FileShorterThanTheIdentificationBlock) {
    const fs::path path = temp_path("tiny.bin");
    write(path, {'1', '2', 'A'});
    const ToolRun run = cdrwfw({"info", path.string()});
    fs::remove(path);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(R"(checksum digits "12A\x00", identification "\x00\x00\x00\x00\x00")"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("(differs"), std::string::npos) << run.out;
}

struct SealCase {
    const char *name;
    std::function<Bytes()> payload;
    std::string id;
    bool id_kept; // the fifth byte as given already makes the sum come out
};

void PrintTo(const SealCase &c, std::ostream *os) {
    *os << c.name;
}

class SealTest : public ::testing::TestWithParam<SealCase> {};

// A payload whose last byte is tuned so that "AB2C " seals unchanged.
Bytes payload_sealing_with_a_space() {
    Bytes payload = sample_payload();
    for (int last = 0; last < 256; ++last) {
        payload.back() = static_cast<std::uint8_t>(last);
        if (seal(payload, "AB2C ").identification == "AB2C ")
            return payload;
    }
    ADD_FAILURE() << "no last byte lets \"AB2C \" seal unchanged";
    return payload;
}

TEST_P(SealTest, SealedFileCarriesAMatchingChecksum) {
    const SealCase &c = GetParam();
    const Bytes payload = c.payload();
    const fs::path in = temp_path(std::string("seal_in_") + c.name);
    const fs::path out = temp_path(std::string("seal_out_") + c.name);
    write(in, payload);
    const ToolRun run =
        cdrwfw({"seal", "--payload", in.string(), "--id", c.id, "-o", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    const Bytes sealed = read(out);
    ASSERT_EQ(sealed.size(), IMAGE_SIZE);
    // The digits are the sum of all 262144 bytes, their own included.
    const std::string digits(sealed.begin(), sealed.begin() + 4);
    EXPECT_EQ(digits, checksum_digits(byte_sum(sealed)));
    EXPECT_EQ(std::string(sealed.begin() + 4, sealed.begin() + 8), c.id.substr(0, 4));
    if (c.id_kept) {
        EXPECT_EQ(sealed[8], static_cast<std::uint8_t>(c.id[4]));
    } else {
        EXPECT_NE(run.out.find("fifth identification byte was chosen"), std::string::npos)
            << run.out;
    }
    EXPECT_GE(sealed[8], 0x20);
    EXPECT_LT(sealed[8], 0x7F);
    // Only the identification block differs from the payload.
    for (std::size_t i = ID_BLOCK_SIZE; i < IMAGE_SIZE; ++i)
        ASSERT_EQ(sealed[i], i < payload.size() ? payload[i] : 0) << "byte " << i;

    const ToolRun info = cdrwfw({"info", out.string()});
    fs::remove(in);
    fs::remove(out);
    EXPECT_NE(info.out.find("(matches)"), std::string::npos) << info.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SealTest,
    ::testing::Values(
        SealCase{"SamplePayload", sample_payload, "AB2C ", false},
        SealCase{"FifthByteKeptWhenItWorks", payload_sealing_with_a_space, "AB2C ", true},
        SealCase{"AllFF", [] { return Bytes(IMAGE_SIZE, 0xFF); }, "AB2C ", true},
        SealCase{"ShortPayloadIsZeroFilled",
                 [] {
                     Bytes p = sample_payload();
                     p.resize(100000);
                     return p;
                 },
                 "AB2C ", false},
        SealCase{"FourCharactersLeaveTheFifthToTheTool", sample_payload, "    ", false}),
    [](const auto &info) { return info.param.name; });

// Whatever the payload sums to, a printable fifth byte makes the stored
// checksum the one the utility's reading of the file sums to.
TEST(SealTest, EverySumFindsAPrintableFifthByte) {
    for (unsigned rest = 0; rest < 65536; rest += 251) {
        // Payload bytes 9 on that sum to `rest`.
        Bytes payload(IMAGE_SIZE, 0);
        std::fill_n(payload.begin() + ID_BLOCK_SIZE, rest / 255, 0xFF);
        payload[ID_BLOCK_SIZE + rest / 255] = static_cast<std::uint8_t>(rest % 255);
        const SealedFile sealed = seal(payload, "AB2C ");
        const ImageView view = view_image(sealed.file);
        ASSERT_EQ(view.stored, view.computed) << "rest " << rest;
    }
}

TEST(CheckTest, BrokenFileFailsNamingTheRuleAndIsDeleted) {
    // Bank 3's marker crosses a chunk end.
    Bytes file(40851, 0x90);
    const Bytes payload = read(CDRW_PAYLOAD_PATH);
    const Bytes raw = raw_image(payload, CDRW_ID);
    file.insert(file.end(), raw.begin(), raw.end());
    const fs::path path = temp_path("broken.elf");
    write(path, file);

    const ToolRun run = cdrwfw({"check", path.string(), "--payload", CDRW_PAYLOAD_PATH, "--id",
                                CDRW_ID, "--delete-on-failure", "yes"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("rule 3 broken"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(path.string()), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path));
}

TEST(CheckTest, BuiltExecutablePasses) {
    const ToolRun run =
        cdrwfw({"check", CDRWFLASH_PATH, "--payload", CDRW_PAYLOAD_PATH, "--id", CDRW_ID});
    EXPECT_EQ(run.status, 0) << run.err;
}

struct BadInputCase {
    const char *name;
    std::vector<std::string> words;
    std::string message; // part of the error
};

void PrintTo(const BadInputCase &c, std::ostream *os) {
    *os << c.name;
}

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, FailsWithAMessageNamingTheProblem) {
    const ToolRun run = cdrwfw(GetParam().words);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

const std::string MISSING = "/nonexistent/cdrwfw/fw.bin";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInputCase{"MissingFile", {"info", MISSING}, MISSING + ": cannot open"},
        BadInputCase{"UnknownCommand", {"flash", "x"}, "unknown command flash"},
        BadInputCase{
            "PayloadOfWrongSize",
            {"segments", "--payload", CDRWFLASH_PATH, "--id", "AB2C ", "--out-dir", "/tmp"},
            "needs exactly 262144"},
        BadInputCase{"IdentificationOfWrongLength",
                     {"image", "--payload", CDRW_PAYLOAD_PATH, "--id", "AB2", "-o", "/tmp/x"},
                     "identification \"AB2\" has 3 characters"},
        BadInputCase{"SealPayloadTooLong",
                     {"seal", "--payload", CDRWFLASH_PATH, "--id", "AB2C ", "-o", "/tmp/x"},
                     "the image holds at most 262144"},
        BadInputCase{"PayloadWithoutIdentification",
                     {"check", CDRWFLASH_PATH, "--payload", CDRW_PAYLOAD_PATH},
                     "give --payload and --id together"},
        BadInputCase{"UnknownOption",
                     {"info", CDRWFLASH_PATH, "--verbose", "yes"},
                     "unknown option --verbose"}),
    [](const auto &info) { return info.param.name; });

} // namespace
