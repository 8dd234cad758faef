// The build's sample image: refused by a program that may reach a real
// drive, before any port is touched; kept by the emulated PC; replaced by
// a firmware file that cdrwfw embed puts inside.
#include "machines.h"

#include "embed.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

const char *const SAMPLE_REFUSED =
    "The built-in image is only a sample: name a firmware file, or embed one.";
constexpr int SAMPLE_REFUSED_STATUS = 4;

// The host program then answers as the programs whose drives may be real.
Invocation as_real_drives(Invocation invocation) {
    invocation.env.emplace_back("CDRWFLASH_AS_REAL_DRIVES", "1");
    return invocation;
}

bool touched_ports(const Outcome &outcome) {
    for (const TraceEvent &e : outcome.trace.events())
        if (e.op != "int")
            return true;
    return false;
}

TEST(SampleImage, RefusedBeforeAnyPortIsTouchedWhereDrivesMayBeReal) {
    TempDir dir;
    const Outcome outcome = run(dir, as_real_drives(invoke({}, pic_line() + cdrw(dir, 1))));
    EXPECT_EQ(outcome.status, SAMPLE_REFUSED_STATUS);
    EXPECT_EQ(outcome.screen.row(1), BANNER);
    EXPECT_EQ(outcome.screen.row(2), SAMPLE_REFUSED);
    EXPECT_EQ(outcome.screen.row(3), "");
    EXPECT_FALSE(touched_ports(outcome)) << "a port was touched before the refusal";
    EXPECT_FALSE(fs::exists(flash_of(dir, 1)) && read_file(flash_of(dir, 1)) == build_payload())
        << "the sample reached the drive";
}

// A firmware file named on the command line is not the sample, whatever it
// holds: the refusal is of the built-in image only.
TEST(SampleImage, NamedFileIsSentWhereDrivesMayBeReal) {
    TempDir dir;
    Bytes firmware = pattern(IMAGE_SIZE, 31);
    seal(firmware, "AB2C ");
    write_file(dir.path() / "FW.BIN", firmware);
    const Outcome outcome = run(dir, as_real_drives(invoke({"FW.BIN"}, pic_line() + cdrw(dir, 1))));
    EXPECT_EQ(outcome.screen.text().find(SAMPLE_REFUSED), std::string::npos);
    EXPECT_TRUE(read_file(flash_of(dir, 1)) == firmware) << "flash differs from FW.BIN";
}

// The host program with a fixture embedded reads it as its own image and
// sends it, where the sample would have been refused.
TEST(SampleImage, EmbeddedFirmwareIsTheImageTheProgramSends) {
    TempDir dir;
    Bytes firmware = pattern(IMAGE_SIZE, 77);
    seal(firmware, "AB2C ");
    const fs::path program = dir.path() / "cdrwflash-fw";
    write_file(program,
               cdrwfw::embed("fixture", firmware, "cdrwflash", read_file(cdrwflash_path())));
    fs::permissions(program, fs::perms::owner_all);
    Invocation invocation = as_real_drives(invoke({}, pic_line() + cdrw(dir, 1)));
    invocation.program = program;
    const Outcome outcome = run(dir, invocation);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.screen.text().find(SAMPLE_REFUSED), std::string::npos);
    EXPECT_TRUE(read_file(flash_of(dir, 1)) == firmware) << "flash differs from the fixture";
}

} // namespace
} // namespace e2e
