// The dry run of cdrwflash-sg where it is the SG_IO carrier's own: a drive
// the hold refuses is refused as in the real run, and nothing but what came
// before reaches it. The rest of the dry run is the core's suite's.
#include "sg_harness.h"

#include <gtest/gtest.h>

namespace sgtest {
namespace {

TEST(DryRun, TheHoldRefusesTheDriveAsInTheRealRun) {
    struct Case {
        const char *name;
        bool read_only;
        std::string mounts;
        const char *line; // on the screen of both runs
    };
    for (const Case &c : {Case{"a mounted drive", false, "/dev/sr0 /media/cd iso9660 ro 0 0\n",
                               "/dev/sr0 is mounted on /media/cd"},
                          Case{"no write permission", true, "",
                               "Cannot open /dev/sg1 read-write: permission denied"}}) {
        SCOPED_TRACE(c.name);
        TempDir real_dir;
        TempDir dry_dir;
        const auto drives = [&](const TempDir &dir) {
            FakeDevice drive = cdrw_drive(dir);
            drive.read_only = c.read_only;
            return std::vector<FakeDevice>{disk(0), drive};
        };
        const Outcome real =
            run(real_dir, drives(real_dir), {firmware(real_dir, sealed_image())}, c.mounts);
        const Outcome dry = run(dry_dir, drives(dry_dir),
                                {"--dry-run", firmware(dry_dir, sealed_image())}, c.mounts);
        EXPECT_TRUE(real.has(c.line)) << real.screen;
        EXPECT_EQ(support::differences_from_real_run(dry, real), std::vector<std::string>{});
        EXPECT_EQ(dry.lines_starting("io "), support::sent_before_download(real));
        EXPECT_NE(dry.err.find(support::NOTHING_SENT), std::string::npos) << dry.err;
    }
}

} // namespace
} // namespace sgtest
