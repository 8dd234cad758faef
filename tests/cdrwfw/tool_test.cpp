// The cdrwfw command: info on the built executable and on firmware files,
// seal round trips, the build's check, and bad input.
#include "bootimage.h"
#include "embed.h"
#include "image_builder.h"
#include "utility_view.h"

#include "../support/case_names.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using casenames::operator<<;
using namespace cdrwfw;
namespace fs = std::filesystem;

// What one run of the tool left behind: its exit code and the two output streams, kept apart so
// that a test can demand an error text in one and silence in the other.
struct ToolRun {
    // The exit code, or -1 when the command ended in some other way than by exiting.
    int status;
    std::string out;
    std::string err;
};

// Unique to this process: CTest runs cases, and other builds run theirs, side
// by side.
fs::path temp_path(const std::string &name) {
    // Within one process the same name gives the same path again, so a test that needs two files
    // at once must give them two names.
    return fs::path(::testing::TempDir()) / ("cdrwfw_" + std::to_string(::getpid()) + "_" + name);
}

std::string slurp(const fs::path &path) {
    // A file that cannot be opened reads as an empty string, with no error of its own. Tests that
    // go on to index the result therefore check the tool's status or the size first.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever stood at the path. Empty bytes still create a file, of length zero, which the
// empty firmware and empty payload cases depend on.
void write(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes read(const fs::path &path) {
    // Bytes above 0x7F may be negative as char. The conversion to an unsigned byte wraps them back
    // to the value in the file, so a char of -1 becomes 0xFF.
    const std::string text = slurp(path);
    return Bytes(text.begin(), text.end());
}

// Single quotes make the shell pass blanks through, so "AB2C " keeps its trailing blank and an
// identification of blanks stays one word. The word itself must hold no single quote, which would
// end the quoting early.
std::string quoted(const std::string &word) {
    return "'" + word + "'";
}

// Runs cdrwfw with the given words (each quoted for the shell).
ToolRun cdrwfw(const std::vector<std::string> &words) {
    // The two names are the same for each run in this process, so runs must follow one another and
    // not overlap.
    const fs::path out = temp_path("run.out");
    const fs::path err = temp_path("run.err");
    std::string command = quoted(CDRWFW_PATH);
    for (const std::string &word : words)
        command += " " + quoted(word);
    // Both streams go to files because std::system hands back a status and no output.
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string());
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so the code has to be taken out of it.
    // The braces evaluate from left to right and read both files before they are removed below.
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
    // (Scanned with sscanf: <regex> cost seconds of every build of the tests.)
    std::vector<unsigned long> markers;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        unsigned bank = 0, chunk = 0;
        unsigned long marker = 0, data = 0;
        if (std::sscanf(line.c_str(), " bank %u: marker block at 0x%lX (chunk %u), data at 0x%lX",
                        &bank, &marker, &chunk, &data) != 4)
            continue;
        EXPECT_EQ(bank, markers.size());
        markers.push_back(marker);
        EXPECT_EQ(data, markers.back() + 30);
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
    ASSERT_EQ(run.status, 1) << run.err; // the stored checksum differs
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
    ASSERT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find(R"(checksum digits "12A\x00", identification "\x00\x00\x00\x00\x00")"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("(differs"), std::string::npos) << run.out;
}

// One run of seal. The payload is held as a function, so it is made when the test runs and not
// when the table of cases is set up.
struct SealCase {
    const char *name;
    std::function<Bytes()> payload;
    // The first four characters must come out unchanged. The fifth is a proposal that seal may
    // replace, and it may be left out.
    std::string id;
    bool id_kept; // the fifth byte as given already makes the sum come out
    // Adds --pad to the command, needed for a payload shorter than the whole image.
    bool pad = false;
};

// Lets the test framework print a failing case by its name instead of dumping the bytes of the
// struct.
void PrintTo(const SealCase &c, std::ostream *os) {
    *os << c.name;
}

// Empty on purpose: the base class supplies GetParam, and each SealCase runs as a test of its own.
class SealTest : public ::testing::TestWithParam<SealCase> {};

// A payload whose last byte is tuned so that "AB2C " seals unchanged.
Bytes payload_sealing_with_a_space() {
    // Works in memory through seal() without starting the tool. Each step of the last byte moves
    // the payload's sum by one, and with it the fifth identification byte that makes the stored
    // digits agree. The search ends at the first payload for which that byte may be the blank
    // already given.
    Bytes payload = sample_payload();
    for (int last = 0; last < 256; ++last) {
        payload.back() = static_cast<std::uint8_t>(last);
        if (seal(payload, "AB2C ").identification == "AB2C ")
            return payload;
    }
    // ADD_FAILURE and not an ASSERT, since an ASSERT macro can be used only in functions that
    // return void. The test goes on with the last payload tried and is counted as failed.
    ADD_FAILURE() << "no last byte lets \"AB2C \" seal unchanged";
    return payload;
}

// Seals through the command line, checks the file byte by byte, then has info read it again, so
// writing and reading are tested against each other as well as against byte_sum.
TEST_P(SealTest, SealedFileCarriesAMatchingChecksum) {
    const SealCase &c = GetParam();
    const Bytes payload = c.payload();
    const fs::path in = temp_path(std::string("seal_in_") + c.name);
    const fs::path out = temp_path(std::string("seal_out_") + c.name);
    write(in, payload);
    std::vector<std::string> words = {"seal", "--payload", in.string(), "--id",
                                      c.id,   "-o",        out.string()};
    if (c.pad)
        words.push_back("--pad");
    const ToolRun run = cdrwfw(words);
    ASSERT_EQ(run.status, 0) << run.err;

    const Bytes sealed = read(out);
    // Ends the test before the fixed positions below are indexed. The layout they rely on is
    // digits at 0 to 3, identification at 4 to 8, payload from 9 on.
    ASSERT_EQ(sealed.size(), IMAGE_SIZE);
    // The digits are the sum of all 262144 bytes, their own included.
    const std::string digits(sealed.begin(), sealed.begin() + 4);
    EXPECT_EQ(digits, checksum_digits(byte_sum(sealed)));
    EXPECT_EQ(std::string(sealed.begin() + 4, sealed.begin() + 8), c.id.substr(0, 4));
    // The fifth character of the given identification is looked at only when the case expects it
    // to be kept, so a case with four characters never gets there. Otherwise the tool has to say
    // that it chose the byte.
    if (c.id_kept) {
        EXPECT_EQ(sealed[8], static_cast<std::uint8_t>(c.id[4]));
    } else {
        EXPECT_NE(run.out.find("fifth identification byte was chosen"), std::string::npos)
            << run.out;
    }
    // The byte must be printable ASCII, 0x20 to 0x7E, whether kept or chosen.
    EXPECT_GE(sealed[8], 0x20);
    EXPECT_LT(sealed[8], 0x7F);
    // Only the identification block differs from the payload.
    for (std::size_t i = ID_BLOCK_SIZE; i < IMAGE_SIZE; ++i)
        ASSERT_EQ(sealed[i], i < payload.size() ? payload[i] : 0) << "byte " << i;

    // The temporary files are removed only after this second run, which still needs the sealed
    // one.
    const ToolRun info = cdrwfw({"info", out.string()});
    fs::remove(in);
    fs::remove(out);
    EXPECT_NE(info.out.find("(matches)"), std::string::npos) << info.out;
}

// AllFF can keep its blank. Bytes 9 on sum to 262135 * 255, which is 63241 modulo 65536; "AB2C "
// adds 280, making 63521. The digits F900 add 70 + 57 + 48 + 48 = 223, and 63521 + 223 = 63744 is
// 0xF900 again, so digits and sum agree.
INSTANTIATE_TEST_SUITE_P(
    Cases, SealTest,
    ::testing::Values(
        SealCase{"SamplePayload", sample_payload, "AB2C ", false},
        SealCase{"FifthByteKeptWhenItWorks", payload_sealing_with_a_space, "AB2C ", true},
        SealCase{"AllFF", [] { return Bytes(IMAGE_SIZE, 0xFF); }, "AB2C ", true},
        SealCase{"ShortPayloadIsZeroFilled",
                 [] {
                     // The sample is cut to 100000 bytes, and the case sets pad, as seal takes a
                     // short payload only with --pad.
                     Bytes p = sample_payload();
                     p.resize(100000);
                     return p;
                 },
                 "AB2C ", false, true},
        SealCase{"FourCharactersLeaveTheFifthToTheTool", sample_payload, "    ", false}),
    [](const auto &info) { return info.param.name; });

// Whatever the payload sums to, a printable fifth byte makes the stored
// checksum the one the utility's reading of the file sums to.
TEST(SealTest, EverySumFindsAPrintableFifthByte) {
    // Writing the digits changes the sum they must state, so the fifth byte has to make up for it,
    // whatever the rest adds up to. The step of 251 is odd, and the loop makes 262 steps, so the
    // low byte of the sum takes all 256 values without trying each of the 65536 sums.
    for (unsigned rest = 0; rest < 65536; rest += 251) {
        // Payload bytes 9 on that sum to `rest`.
        Bytes payload(IMAGE_SIZE, 0);
        // As many bytes of 0xFF as fit, then one byte with what is left. For a rest of 1004 that
        // is three times 255, or 765, and a byte of 239. At the largest rest, 65511, this takes
        // 257 bytes, far inside the image. The first nine bytes stay zero because seal replaces
        // them.
        std::fill_n(payload.begin() + ID_BLOCK_SIZE, rest / 255, 0xFF);
        payload[ID_BLOCK_SIZE + rest / 255] = static_cast<std::uint8_t>(rest % 255);
        const SealedFile sealed = seal(payload, "AB2C ");
        const ImageView view = view_image(sealed.file);
        // Ends at the first sum that fails, since the later ones would mostly repeat the same
        // message.
        ASSERT_EQ(view.stored, view.computed) << "rest " << rest;
    }
}

// Uses the build's own payload and identification, so the position of the image is the one thing
// wrong with the file.
TEST(CheckTest, BrokenFileFailsNamingTheRuleAndIsDeleted) {
    // Bank 3's marker crosses a chunk end.
    Bytes file(40851, 0x90);
    // The image starts at 40851, so the first marker is at 40860. Bank 3's is 3 * 40990 further,
    // at 163830, which is 40950 in its chunk of 40960 bytes. The 19 bytes the search compares
    // would end at 40969. Banks 1 and 2 stand at 40890 and 40920 and still fit.
    const Bytes payload = read(CDRW_PAYLOAD_PATH);
    const Bytes raw = raw_image(payload, CDRW_ID);
    // Joined by hand because append_image would pad the front part to the alignment and so repair
    // the position.
    file.insert(file.end(), raw.begin(), raw.end());
    const fs::path path = temp_path("broken.elf");
    write(path, file);

    // The failure must do three things at once: return 1, name both rule and file, and remove the
    // file, so that a broken result is not left for later use. That is why the test does not
    // remove it itself.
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
    // Without the image it was built with, the marker blocks are found
    // where the build places them, and the image is the sample: it would
    // not go out to a real drive.
    const ToolRun plain = cdrwfw({"check", CDRWFLASH_PATH});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("the image inside is the build's sample"), std::string::npos)
        << plain.err;
}

// The built executable with its sixth marker block broken and its checksum
// digits rewritten to the sum of what the bank search then reads.
TEST(CheckTest, BuiltExecutableWithABrokenMarkerBlockFails) {
    // With the digits made to agree, the checksum no longer shows the damage. What must catch it
    // is the comparison of where the search takes each bank with where its marker block belongs.
    Bytes file = read(CDRWFLASH_PATH);
    const std::vector<std::size_t> markers = marker_matches(file);
    // Ends the test early, as markers[5] and markers[6] are used below.
    ASSERT_GE(markers.size(), std::size_t{BANKS});
    // Changing the first byte of the marker is enough to stop it from matching, so the search goes
    // on to the seventh marker block for bank 5.
    file[markers[5]] = 'z';
    // The sum is taken after the damage, so it covers the bytes the search now reads. agid_ptr is
    // the offset of the checksum digits in the file. They lie outside the banks here, so rewriting
    // them leaves the computed sum as it was, which the assertion below confirms.
    const ImageView view = view_image(file);
    const std::string digits = checksum_digits(view.computed);
    std::copy(digits.begin(), digits.end(), file.begin() + view.search.agid_ptr);
    ASSERT_EQ(view_image(file).stored, view_image(file).computed);
    const fs::path path = temp_path("broken-marker.elf");
    write(path, file);

    const ToolRun run = cdrwfw({"check", path.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        run.err.find("the marker block of bank 5 at " + hex_offset(markers[5]) + " is broken"),
        std::string::npos)
        << run.err;
    // Reports both places: the sixth marker block where bank 5 belongs, and the seventh where the
    // search finds it.
    EXPECT_NE(run.err.find("takes bank 5 from " + hex_offset(markers[6]) +
                           ", its marker block is at " + hex_offset(markers[5])),
              std::string::npos)
        << run.err;
}

constexpr int USAGE = 2;   // a bad command line
constexpr int REFUSED = 1; // a file unreadable, unwritable or refused

struct BadInputCase {
    const char *name;
    std::vector<std::string> words;
    std::string message; // part of the error
    // Most cases are bad command lines, so only those about files that cannot be read or written
    // state a status.
    int status = USAGE;
};

void PrintTo(const BadInputCase &c, std::ostream *os) {
    *os << c.name;
}

// The files the cases name, in the folder they run in: a sealed FW.BIN, a
// BAD.BIN whose checksum no longer matches, and FIFO, with no writer.
class BadInputTest : public ::testing::TestWithParam<BadInputCase> {
  protected:
    static void SetUpTestSuite() {
        fs::create_directories(folder());
        Bytes firmware = sample_payload();
        write(folder() / "FW.BIN", seal(firmware, "AB2C ").file);
        Bytes bad = seal(firmware, "AB2C ").file;
        bad[1000] ^= 1;
        write(folder() / "BAD.BIN", bad);
        ::mkfifo((folder() / "FIFO").c_str(), 0600);
    }
    static void TearDownTestSuite() { fs::remove_all(folder()); }
    static fs::path folder() { return temp_path("bad_input"); }
};

TEST_P(BadInputTest, FailsWithAMessageNamingTheProblem) {
    const fs::path here = fs::current_path();
    fs::current_path(folder());
    const ToolRun run = cdrwfw(GetParam().words);
    fs::current_path(here);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // One line, and nothing of what a program run late would say.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}

const std::string MISSING = "/nonexistent/cdrwfw/fw.bin";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInputCase{"MissingFile", {"info", MISSING}, MISSING + ": cannot open", REFUSED},
        BadInputCase{"Directory", {"info", "/"}, "/: is a directory, not a file", REFUSED},
        BadInputCase{"DirectoryToCheck", {"check", "/"}, "/: is a directory", REFUSED},
        BadInputCase{"DirectoryAsPayload",
                     {"seal", "--payload", "/", "--id", "AB2C ", "-o", "/tmp/x"},
                     "/: is a directory",
                     REFUSED},
        BadInputCase{"UnwritableOutput",
                     {"sample", "-o", "/nonexistent/cdrwfw/out.bin"},
                     "/nonexistent/cdrwfw/out.bin.part: cannot create",
                     REFUSED},
        BadInputCase{"InfoReadingUnknown",
                     {"info", CDRWFLASH_PATH, "--as", "elf"},
                     "--as takes file or exe, not elf"},
        BadInputCase{"SealWithoutPayload",
                     {"seal", "--id", "AB2C ", "-o", "/tmp/x"},
                     "give one of --payload (262144 bytes) and --body (262135 bytes)"},
        BadInputCase{"BootImagePositionOutOfRange",
                     {"bootimage", CDRW_PAYLOAD_PATH, "-p", "4", "-o", "/tmp/x.iso"},
                     "-p takes a drive position 0 to 3, not 4"},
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
                     "bytes; it needs exactly 262144"},
        BadInputCase{"PayloadWithoutIdentification",
                     {"check", CDRWFLASH_PATH, "--payload", CDRW_PAYLOAD_PATH},
                     "give --payload and --id together"},
        BadInputCase{"UnknownOption",
                     {"info", CDRWFLASH_PATH, "--verbose", "yes"},
                     "unrecognized option '--verbose'"},
        BadInputCase{
            "UnknownOptionBeforeTheCommand", {"--verbose"}, "unrecognized option '--verbose'"},
        BadInputCase{"OptionWithoutItsValue", {"sample", "-o"}, "option '-o' requires a value"},
        // Behind "--" a word is a file name, however it starts.
        BadInputCase{"FileNamedLikeAnOption", {"info", "--", "--as"}, "--as: cannot open", REFUSED},
        BadInputCase{
            "Fifo", {"info", "FIFO"}, "FIFO: a FIFO, not a regular file or a device", REFUSED},
        BadInputCase{
            "BootImageIntoAMissingFolder",
            {"bootimage", "FW.BIN", "-o", "/nonexistent/x.iso", "--kernel", CDRWFLASH_PATH},
            "/nonexistent/x.iso: cannot create: no folder /nonexistent",
            REFUSED},
        BadInputCase{"EmbedIntoAFirmwareFile",
                     {"embed", "FW.BIN", "FW.BIN", "-o", "/tmp/x"},
                     "FW.BIN: not a program: it starts like no executable",
                     REFUSED},
        BadInputCase{"EmbedABrokenFirmwareFile",
                     {"embed", "BAD.BIN", CDRWFLASH_PATH, "-o", "/tmp/x"},
                     "BAD.BIN: checksum: stored",
                     REFUSED}),
    [](const auto &info) { return info.param.name; });

// --- seal: sizes, the replaced bytes, the body ---------------------------------

struct SealSizeCase {
    const char *name;
    const char *option; // --payload or --body
    // Length of the input, made by cutting the sample payload to it.
    std::size_t size;
    bool pad;
    // Also decides what the case expects: without pad, a text with "needs exactly" in it means
    // that the tool must refuse. A new case that is refused needs these words.
    std::string said; // part of the output (status 0) or of the error (status 2)
};

class SealSizeTest : public ::testing::TestWithParam<SealSizeCase> {};

// A payload that is not the whole image would seal into a file whose checksum
// covers its padding: the tool takes it only with --pad, and says so.
TEST_P(SealSizeTest, TakesTheExactSizeOrPadsOnlyWhenAsked) {
    const SealSizeCase &c = GetParam();
    const fs::path in = temp_path(std::string("size_in_") + c.name);
    const fs::path out = temp_path(std::string("size_out_") + c.name);
    Bytes input = sample_payload();
    // The sample has the full image size, so sizes up to that cut it and add nothing.
    input.resize(c.size);
    write(in, input);
    std::vector<std::string> words = {"seal",  c.option, in.string(), "--id",
                                      "AB2C ", "-o",     out.string()};
    if (c.pad)
        words.push_back("--pad");
    const ToolRun run = cdrwfw(words);
    // Existence and content are recorded before the files are removed, and the removal comes
    // before the checks, so no way out of the test leaves files behind. Removing an output that
    // was never made is no error.
    const bool taken = fs::exists(out);
    const Bytes sealed = taken ? read(out) : Bytes();
    fs::remove(in);
    fs::remove(out);
    // With --pad each size in the table is accepted. Without it the expected text tells refusal
    // from success.
    const bool expected_taken = c.pad || c.said.find("needs exactly") == std::string::npos;
    if (!expected_taken) {
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_FALSE(taken) << "a refused payload leaves no file";
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    ASSERT_EQ(sealed.size(), IMAGE_SIZE);
    // The body lands behind the block as it is; a payload keeps its bytes
    // from 9 on; padding is zero bytes.
    const std::size_t at = std::string(c.option) == "--body" ? ID_BLOCK_SIZE : 0;
    // A body of 1000 bytes fills image bytes 9 to 1008, and from 1009 on there must be zero. The
    // loop starts at 9, so i - at cannot fall below zero; for a payload it also passes over the
    // nine bytes that were replaced.
    for (std::size_t i = ID_BLOCK_SIZE; i < IMAGE_SIZE; ++i)
        ASSERT_EQ(sealed[i], i - at < input.size() ? input[i - at] : 0) << "byte " << i;
    EXPECT_EQ(checksum_digits(byte_sum(sealed)), std::string(sealed.begin(), sealed.begin() + 4));
}

// The counts of added bytes follow from the size each option needs: 262144 - 262143 = 1 for a
// payload, 262135 - 1000 = 261135 for a body.
INSTANTIATE_TEST_SUITE_P(
    Cases, SealSizeTest,
    ::testing::Values(
        SealSizeCase{"EmptyPayloadRefused", "--payload", 0, false,
                     "the payload has 0 bytes; it needs exactly 262144 (--pad"},
        SealSizeCase{"NineBytesRefused", "--payload", 9, false,
                     "the payload has 9 bytes; it needs exactly 262144"},
        SealSizeCase{"OneByteShortRefused", "--payload", IMAGE_SIZE - 1, false,
                     "the payload has 262143 bytes; it needs exactly 262144"},
        SealSizeCase{"EmptyPayloadPadded", "--payload", 0, true,
                     "the payload has 0 bytes: 262144 zero bytes were added"},
        SealSizeCase{"OneByteShortPadded", "--payload", IMAGE_SIZE - 1, true,
                     "the payload has 262143 bytes: 1 zero bytes were added"},
        SealSizeCase{"WholeImageBody", "--body", IMAGE_SIZE - ID_BLOCK_SIZE, false,
                     "the body's 262135 bytes stand behind the identification block unchanged"},
        SealSizeCase{"BodyOfAWholePayloadRefused", "--body", IMAGE_SIZE, false,
                     "the body has 262144 bytes; it needs exactly 262135"},
        SealSizeCase{"ShortBodyPadded", "--body", 1000, true,
                     "the body has 1000 bytes: 261135 zero bytes were added"}),
    [](const auto &info) { return std::string(info.param.name); });

// Those nine bytes of the user's payload are lost in the sealed file, so the tool has to show them
// along with what took their place.
TEST(SealTest, TellsTheNineBytesItReplaced) {
    Bytes payload = sample_payload();
    // The literal is split because a hexadecimal escape takes in as many hexadecimal digits as
    // follow. Unsplit, the B of BYTE would become part of it and give the single byte 0x1B. The
    // text must be nine bytes long, the size of the block.
    const std::string head = "HEAD\x01"
                             "BYTE";
    std::copy(head.begin(), head.end(), payload.begin());
    const fs::path in = temp_path("replaced_in");
    const fs::path out = temp_path("replaced_out");
    write(in, payload);
    const ToolRun run =
        cdrwfw({"seal", "--payload", in.string(), "--id", "AB2C ", "-o", out.string()});
    const Bytes sealed = read(out);
    fs::remove(in);
    fs::remove(out);
    ASSERT_EQ(run.status, 0) << run.err;
    // The tool writes the unprintable byte as the four characters \x01, hence the doubled
    // backslash. The new block is taken from the sealed file, since its digits and fifth byte are
    // the tool's choice.
    EXPECT_NE(run.out.find("the payload's bytes 0 to 8, \"HEAD\\x01BYTE\", were replaced by the "
                           "identification block \"" +
                           std::string(sealed.begin(), sealed.begin() + 9) + "\""),
              std::string::npos)
        << run.out;
}

// --- info: the reading, port mode, odd digits -----------------------------------

fs::path written(const std::string &name, const Bytes &bytes) {
    // The caller removes the file.
    const fs::path path = temp_path(name);
    write(path, bytes);
    return path;
}

// A sealed firmware file whose bank 3 holds the marker text and a zero byte:
// named to the utility it is a firmware file whatever it holds.
Bytes sealed_with_marker_text() {
    // The marker is put in before sealing so that the checksum covers it. Placed 100 bytes into
    // bank 3, it is ordinary data to the firmware reading but a match to a search for markers.
    Bytes payload = sample_payload();
    const Bytes marker = marker_constant();
    std::copy(marker.begin(), marker.end(), payload.begin() + bank_start(3) + 100);
    return seal(payload, "AB2C ").file;
}

// The two letters at the start are all that marks this as an executable; the rest of the 512 bytes
// is zero. append_image then pads it so that the markers fall inside their chunks.
Bytes mz_executable() {
    Bytes file = {'M', 'Z'};
    file.resize(512, 0);
    return append_image(file, raw_image(sample_payload(), "AB2C "));
}

struct ReadingCase {
    const char *name;
    std::function<Bytes()> file; // empty: the built executable
    std::vector<std::string> as; // --as and its value, or nothing
    std::string reading;         // part of the first line
    bool matches;                // the stored checksum matches the sum read
};

class ReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ReadingTest, ReadsTheFileAsTheUtilityWouldAndSaysHow) {
    const ReadingCase &c = GetParam();
    const fs::path path =
        c.file ? written(std::string("reading_") + c.name, c.file()) : fs::path(CDRWFLASH_PATH);
    std::vector<std::string> words = {"info", path.string()};
    words.insert(words.end(), c.as.begin(), c.as.end());
    const ToolRun run = cdrwfw(words);
    if (c.file)
        fs::remove(path);
    // Status 1 exactly when the utility would refuse what it reads.
    ASSERT_EQ(run.status, c.matches ? 0 : 1) << run.err;
    const std::string first = run.out.substr(0, run.out.find('\n'));
    EXPECT_NE(first.find(c.reading), std::string::npos) << first;
    EXPECT_EQ(run.out.find("(matches)") != std::string::npos, c.matches) << run.out;
}

const std::string AS_EXE = "read as the utility's own executable";
const std::string AS_FILE = "read as an external firmware file";

// The same file can match in one reading and differ in the other. The sealed file passes as
// firmware but not as an executable, and the built executable the other way round, because each
// reading sums different bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingTest,
    ::testing::Values(
        ReadingCase{
            "SealedFileWithMarkerText",
            sealed_with_marker_text,
            {},
            AS_FILE +
                ", as the "
                "utility reads a file named on its command line (it starts like no executable)",
            true},
        ReadingCase{"SealedFileWithMarkerTextAsExe",
                    sealed_with_marker_text,
                    {"--as", "exe"},
                    AS_EXE + ", as it reads itself when started with no argument (--as exe)",
                    false},
        ReadingCase{"BuiltExecutable",
                    nullptr,
                    {},
                    AS_EXE + ", as it reads itself when started "
                             "with no argument (it starts with \"\\x7FELF\"",
                    true},
        ReadingCase{"BuiltExecutableNamedAsAFile",
                    nullptr,
                    {"--as", "file"},
                    AS_FILE + ", as the utility reads a file named on its command line (--as file)",
                    false},
        ReadingCase{"DosExecutable",
                    mz_executable,
                    {},
                    AS_EXE + ", as it reads itself when "
                             "started with no argument (it starts with \"MZ\"",
                    true}),
    [](const auto &info) { return std::string(info.param.name); });

struct IdentificationCase {
    const char *name;
    std::string block; // the file's first nine bytes
    std::vector<std::string> said;
    // Texts that must not appear, so that a verdict is not given together with its opposite.
    std::vector<std::string> unsaid;
};

class IdentificationTest : public ::testing::TestWithParam<IdentificationCase> {};

TEST_P(IdentificationTest, SaysWhatTheIdentificationBlockAllows) {
    const IdentificationCase &c = GetParam();
    Bytes file = sample_payload();
    std::copy(c.block.begin(), c.block.end(), file.begin());
    const fs::path path = written(std::string("id_") + c.name, file);
    const ToolRun run = cdrwfw({"info", path.string()});
    fs::remove(path);
    // The block's digits are not the sample's sum: the image is refused.
    ASSERT_EQ(run.status, 1) << run.err;
    for (const std::string &text : c.said)
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    for (const std::string &text : c.unsaid)
        EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
}

// Neither text contains the other, so a search for one cannot be satisfied by the other.
const std::string PORT_MODE = "port mode: possible";
const std::string DETECTION_ONLY = "port mode: not possible, only detection";

// Port mode is possible when the four characters behind the digits are all blanks or all zero
// bytes; the fifth, here X, does not count, and three blanks are not enough. The string with zero
// bytes needs its length of 9 given, or it would end at the first of them. For the blank digit the
// expected 240 equals 32 - 48 taken modulo 256.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentificationTest,
    ::testing::Values(
        IdentificationCase{"FourBlanks", "1234    X", {PORT_MODE}, {DETECTION_ONLY, "note:"}},
        IdentificationCase{
            "FourZeroBytes", std::string("1234\0\0\0\0X", 9), {PORT_MODE}, {DETECTION_ONLY}},
        IdentificationCase{"Revision", "1234AB2C ", {DETECTION_ONLY}, {PORT_MODE}},
        IdentificationCase{"ThreeBlanks", "1234   CX", {DETECTION_ONLY}, {PORT_MODE}},
        IdentificationCase{"LowerCaseDigitsAreHex", "1a2fAB2C ", {"0x1A2F"}, {"note:"}},
        // G counts as 16: 00G0 is 0x0100.
        IdentificationCase{"LetterBeyondF",
                           "00G0AB2C ",
                           {"note: checksum digit 3 \"G\" is no hexadecimal digit", "gives 16",
                            "stored checksum:   0x0100"},
                           {}},
        IdentificationCase{"BlankDigit",
                           " 000AB2C ",
                           {"note: checksum digit 1 \" \" is no hexadecimal digit", "gives 240"},
                           {}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- help ------------------------------------------------------------------------

TEST(HelpTest, EveryCommandShowsItsOwnUsage) {
    for (const char *command :
         {"info", "check", "seal", "bootimage", "sample", "segments", "image", "append", "embed"}) {
        for (const char *flag : {"--help", "-h", "/?", "-?"}) {
            const ToolRun run = cdrwfw({command, flag});
            EXPECT_EQ(run.status, 0) << command << " " << flag << ": " << run.err;
            EXPECT_EQ(run.out.rfind(std::string("Usage:\n  ") + command + " ", 0), 0u)
                << command << " " << flag << ": " << run.out;
        }
    }
    for (const char *flag : {"--help", "-h", "/?", "/h", "-?", "help"}) {
        const ToolRun all = cdrwfw({flag});
        EXPECT_EQ(all.status, 0) << flag;
        // The layout of the upgrade programs' help: usage, options, statuses.
        EXPECT_EQ(all.out.rfind("Usage:   cdrwfw [option]... COMMAND ...\n", 0), 0u) << flag;
        EXPECT_NE(all.out.find("\nOptions (anywhere; -- ends them"), std::string::npos) << flag;
        EXPECT_NE(all.out.find("after a command, that command's help alone"), std::string::npos)
            << flag;
        EXPECT_NE(all.out.find("\nExit status:\n  0    done\n"), std::string::npos) << flag;
    }
}

// The version the tool answers is the project's; info names it and the one
// the executable it reads carries.
TEST(HelpTest, VersionIsTheProjectsAndInfoNamesIt) {
    const ToolRun version = cdrwfw({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind(std::string("cdrwfw ") + CDRW_PROJECT_VERSION, 0), 0u)
        << version.out;
    const ToolRun info = cdrwfw({"info", CDRWFLASH_PATH});
    // The output of --version goes into the search text unaltered, so info has to repeat exactly
    // what the tool says of itself, at the start of a line.
    EXPECT_NE(info.out.find("\nread by " + version.out), std::string::npos) << info.out;
    // The utility built beside it carries the same version in its file.
    const std::string carried = version.out.substr(std::string("cdrwfw ").size());
    EXPECT_NE(info.out.find("\nprogram version: " + carried), std::string::npos) << info.out;
    // Four bytes that start like an executable but carry no version: info has to say so instead of
    // leaving the line out.
    const fs::path foreign = temp_path("foreign.exe");
    write(foreign, Bytes{'M', 'Z', 0, 0});
    EXPECT_NE(cdrwfw({"info", foreign.string()}).out.find("program version: none in the file"),
              std::string::npos);
}

// --- bootimage: what it refuses before it makes anything -----------------------

struct BootRefusalCase {
    const char *name;
    std::function<Bytes()> firmware;
    std::vector<std::string> words; // after FIRMWARE
    std::string refusal;
};

class BootRefusalTest : public ::testing::TestWithParam<BootRefusalCase> {};

// Blanks allow port mode and the checksum matches, so in a case built on this file the refusal
// comes from what the case itself changes.
Bytes sealed_blank_id() {
    return seal(sample_payload(), "    ").file;
}

// The firmware is removed before the checks. The image file must not exist afterwards, since a
// refusal has to come before any output is left.
TEST_P(BootRefusalTest, RefusesAFileTheUtilityWouldRefuse) {
    const BootRefusalCase &c = GetParam();
    const fs::path firmware = written(std::string("boot_fw_") + c.name, c.firmware());
    const fs::path iso = temp_path(std::string("boot_") + c.name + ".iso");
    std::vector<std::string> words = {"bootimage", firmware.string(), "-o", iso.string()};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const ToolRun run = cdrwfw(words);
    fs::remove(firmware);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(iso));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootRefusalTest,
    ::testing::Values(BootRefusalCase{"ChecksumDiffers",
                                      [] {
                                          Bytes file = sealed_blank_id();
                                          // Flipping the lowest bit moves the sum by exactly one
                                          // while the stored digits stay as they were, so the
                                          // smallest possible difference must already be refused.
                                          file[1000] ^= 1;
                                          return file;
                                      },
                                      {"--kernel", CDRWFLASH_PATH},
                                      "refused: the stored checksum"},
                      BootRefusalCase{"EmptyFile",
                                      [] { return Bytes(); },
                                      {"--kernel", CDRWFLASH_PATH},
                                      "refused: the stored checksum"},
                      BootRefusalCase{
                          "PortModeWithARevision",
                          [] { return seal(sample_payload(), "AB2C ").file; },
                          {"-p", "1", "--kernel", CDRWFLASH_PATH},
                          "refused: at drive position 1 (port mode) the utility ends with \"This "
                          "firmware version can not be updated.\""},
                      BootRefusalCase{"KernelWithoutImage",
                                      sealed_blank_id,
                                      {"--kernel", CDRW_PAYLOAD_PATH},
                                      "refused as the bare-metal utility: it is no executable"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- What goes out: check's verdict, embed ------------------------------------

// A firmware file sealed from a pattern of its own, so that the image read
// back cannot be the build's sample by chance.
Bytes fixture_firmware() {
    Bytes payload(IMAGE_SIZE);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return seal(payload, "AB2C ").file;
}

struct VerdictCase {
    const char *name;
    std::function<Bytes()> file;
    int status;
    std::string said; // part of the verdict
};

void PrintTo(const VerdictCase &c, std::ostream *os) {
    *os << c.name;
}

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(VerdictTest, StatusZeroExactlyWhenTheFileWouldGoOut) {
    const VerdictCase &c = GetParam();
    const fs::path path = written(std::string("verdict_") + c.name, c.file());
    const ToolRun run = cdrwfw({"check", path.string()});
    fs::remove(path);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictTest,
    ::testing::Values(VerdictCase{"SealedFirmwareFile", fixture_firmware, 0,
                                  "a firmware file, identification \"AB2C"},
                      VerdictCase{"FirmwareFileWithAnotherSum",
                                  [] {
                                      Bytes file = fixture_firmware();
                                      file[70000] ^= 1;
                                      return file;
                                  },
                                  1, "checksum: stored"},
                      VerdictCase{"EmptyFile", [] { return Bytes(); }, 1, "empty"},
                      VerdictCase{"ProgramWithTheSample", [] { return read(CDRWFLASH_PATH); }, 1,
                                  "the image inside is the build's sample"},
                      VerdictCase{"ProgramWithFirmwareInside",
                                  [] {
                                      return embed("fixture", fixture_firmware(), "cdrwflash",
                                                   read(CDRWFLASH_PATH));
                                  },
                                  0, "seven banks, layout rules met"}),
    [](const auto &info) { return std::string(info.param.name); });

// The programs of this build: each reads back, as its own image, exactly the
// firmware file embedded, and keeps its mode.
TEST(EmbedTest, ProgramReadsTheEmbeddedFirmwareBack) {
    const Bytes firmware = fixture_firmware();
    const fs::path firmware_path = written("embed_fw", firmware);
    for (const char *program : {CDRWFLASH_PATH, CDRWFLASH_SG_PATH}) {
        SCOPED_TRACE(program);
        const fs::path out = temp_path("embedded");
        const ToolRun run = cdrwfw({"embed", firmware_path.string(), program, "-o", out.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(cdrwfw({"check", out.string()}).status, 0);
        const ToolRun info = cdrwfw({"info", out.string()});
        EXPECT_EQ(info.status, 0) << info.out;
        EXPECT_EQ(info.out.find("build's sample"), std::string::npos) << info.out;

        const Bytes made = read(out);
        const ImageView view = view_image_as(made, Container::executable);
        ASSERT_EQ(view.search.banks_found, BANKS);
        EXPECT_TRUE(std::equal(firmware.begin(), firmware.begin() + ID_BLOCK_SIZE,
                               made.begin() + view.search.agid_ptr));
        for (int bank = 0; bank < BANKS; ++bank)
            EXPECT_TRUE(
                std::equal(firmware.begin() + static_cast<long>(bank_start(bank)),
                           firmware.begin() + static_cast<long>(bank_start(bank) + bank_size(bank)),
                           made.begin() + view.search.data_address[static_cast<std::size_t>(bank)]))
                << "bank " << bank;
        EXPECT_EQ(fs::status(out).permissions(), fs::status(program).permissions());
        fs::remove(out);
    }
    fs::remove(firmware_path);
}

} // namespace
