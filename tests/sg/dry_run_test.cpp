// The dry run against a drive model behind SG_IO: it ends as the real run
// against the same model does, the model gets only the INQUIRY and MODE
// SENSE that come before the download, and the saved copy replays on the
// emulated PC.
#include "sg_harness.h"

#include "emupc/machine_file.h"
#include "emupc/scsi_cdrw.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace sgtest {
namespace {

namespace fs = std::filesystem;

constexpr const char *NOTHING_SENT = "nothing was sent to the drive but INQUIRY and MODE SENSE";

// The node and the CDB of a command in the log.
std::pair<std::string, std::string> command_of(const std::string &io_line) {
    std::istringstream fields(io_line);
    std::string io, node, cdb;
    fields >> io >> node >> cdb;
    return {node, cdb};
}

// What a dry run may send: each command a real run sends to a drive before
// that drive's first bank.
std::vector<std::string> sent_before_download(const Outcome &real) {
    std::vector<std::string> sent;
    std::set<std::string> downloading;
    for (const std::string &line : real.lines_starting("io ")) {
        const auto [node, cdb] = command_of(line);
        if (cdb.rfind("55", 0) == 0)
            downloading.insert(node);
        else if (downloading.count(node) == 0)
            sent.push_back(line);
    }
    return sent;
}

struct Case {
    const char *name;
    std::function<std::vector<FakeDevice>(const TempDir &)> devices;
    std::function<std::vector<std::string>(const TempDir &)> args;
    std::string mounts;
    std::string input;
    const char *line; // on the screen of both runs
};

std::vector<FakeDevice> one_drive(const TempDir &dir) {
    return {disk(0), cdrw_drive(dir)};
}

TEST(DryRun, EndsAsTheRealRunAndSendsOnlyWhatComesBeforeTheDownload) {
    const auto image = [](const Image &sealed) {
        return [sealed](const TempDir &dir) {
            return std::vector<std::string>{firmware(dir, sealed)};
        };
    };
    Image bad = sealed_image();
    bad.file[100] ^= 0x01;
    const Image blank = sealed_image("     ");
    const std::vector<Case> cases = {
        {"a fitting image", one_drive, image(sealed_image()), "", "",
         "New firmware upgrade successfully."},
        {"port mode on the block device",
         [](const TempDir &dir) { return std::vector{cdrw_drive(dir)}; },
         [blank](const TempDir &dir) {
             return std::vector<std::string>{"/dev/sr0", firmware(dir, blank)};
         },
         "", "", "New firmware upgrade successfully."},
        {"a wrong revision",
         [](const TempDir &dir) {
             FakeDevice drive = cdrw_drive(dir);
             drive.drive.revision = "AB1C";
             return std::vector{drive};
         },
         image(sealed_image()), "", "", "This firmware version can not be updated."},
        {"a bad checksum", one_drive, image(bad), "", "", "The firmware check sum is not correct."},
        {"a mounted drive", one_drive, image(sealed_image()), "/dev/sr0 /media/cd iso9660 ro 0 0\n",
         "", "/dev/sr0 is mounted on /media/cd"},
        {"no write permission",
         [](const TempDir &dir) {
             FakeDevice drive = cdrw_drive(dir);
             drive.read_only = true;
             return std::vector{drive};
         },
         image(sealed_image()), "", "", "Cannot open /dev/sg1 read-write: permission denied"},
        {"an INQUIRY refused in port mode",
         [](const TempDir &dir) {
             FakeDevice drive = cdrw_drive(dir);
             drive.refuse = 0x12;
             return std::vector{drive};
         },
         [blank](const TempDir &dir) {
             return std::vector<std::string>{"/dev/sg1", firmware(dir, blank)};
         },
         "", "", "No CDRW detected on this port."},
        // The second drive twice, then quit: the second pass finds the copy.
        {"the second of two drives, twice",
         [](const TempDir &dir) {
             FakeDevice second = cdrw_drive(dir);
             second.sg = 2;
             second.sr = 1;
             second.drive.revision = "AB3C";
             second.drive.flash_path = (dir / "flash2").string();
             return std::vector{cdrw_drive(dir), second};
         },
         image(sealed_image()), "", "1\n1\nq\n", "firmware version:AB3C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir real_dir;
        TempDir dry_dir;
        const Outcome real =
            run(real_dir, c.devices(real_dir), c.args(real_dir), c.mounts, c.input);
        std::vector<std::string> dry_args = {"--dry-run"};
        for (const std::string &arg : c.args(dry_dir))
            dry_args.push_back(arg);
        const Outcome dry = run(dry_dir, c.devices(dry_dir), dry_args, c.mounts, c.input);

        EXPECT_TRUE(real.has(c.line)) << real.screen;
        EXPECT_EQ(support::differences_from_real_run(dry, real), std::vector<std::string>{});
        EXPECT_EQ(dry.lines_starting("io "), sent_before_download(real));
        for (const std::string &line : dry.lines_starting("io ")) {
            const std::string opcode = command_of(line).second.substr(0, 2);
            EXPECT_TRUE(opcode == "12" || opcode == "5A") << line;
        }
        EXPECT_FALSE(fs::exists(dry_dir / "flash"));
        EXPECT_FALSE(fs::exists(dry_dir / "flash2"));
        EXPECT_NE(dry.err.find(NOTHING_SENT), std::string::npos) << dry.err;
        EXPECT_EQ(real.err.find(NOTHING_SENT), std::string::npos) << real.err;
    }
}

support::Replay replay(const TempDir &dir, const fs::path &machine, const std::string &image) {
    return support::replay(dir, CDRWFLASH_EXE, machine, image);
}

TEST(DryRun, SavedCopyIsTheDrivesRepliesAndReplaysOnTheEmulatedPc) {
    struct SaveCase {
        const char *id;
        const char *line;
        bool mode_sense_sent;
    };
    for (const SaveCase &c :
         {SaveCase{"AB2C ", "New firmware upgrade successfully.", true},
          SaveCase{"AB4C ", "This firmware version can not be updated.", false}}) {
        SCOPED_TRACE(c.id);
        TempDir dir;
        FakeDevice drive = cdrw_drive(dir);
        drive.drive.revision = "AB3C";
        drive.drive.inquiry_length = 38;
        drive.drive.byte36 = 'X';
        drive.drive.byte37 = 'Y';
        const std::string image = firmware(dir, sealed_image(c.id));
        const fs::path copy = dir / "copy.machine";
        const Outcome dry = run(dir, {drive}, {"--dry-run", "--save", copy.string(), image});
        EXPECT_EQ(dry.status, 0);
        EXPECT_TRUE(dry.has("firmware version:AB3CXY")) << dry.screen;
        EXPECT_TRUE(dry.has(c.line)) << dry.screen;
        EXPECT_NE(dry.err.find("the copy of /dev/sg1 is in " + copy.string()), std::string::npos)
            << dry.err;

        // The copy holds what the model answered, byte for byte.
        const emupc::MachineConfig machine = emupc::load_machine_file(copy.string());
        const emupc::CdrwConfig &copied = machine.positions[0].cdrw;
        ASSERT_EQ(machine.positions[0].kind, emupc::DeviceKind::Cdrw);
        emupc::SettingsPlan faults(drive.drive);
        emupc::ScsiCdrw model(drive.drive, faults);
        const emupc::Packet inquiry = {0x12, 0, 0, 0, 38};
        const emupc::Packet mode_sense = {0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 24};
        EXPECT_EQ(copied.inquiry_data, model.start(inquiry).data_in);
        // A run that ends before its MODE SENSE has no reply to copy.
        if (c.mode_sense_sent)
            EXPECT_EQ(copied.mode_sense_data, model.start(mode_sense).data_in);
        else
            EXPECT_TRUE(copied.mode_sense_data.empty());
        EXPECT_FALSE(copied.refuse_command.has_value());

        const support::Replay replayed = replay(dir, copy, image);
        EXPECT_EQ(replayed.status, 0);
        EXPECT_TRUE(
            replayed.screen.find("Drive 0 : ATAPI   CD-R/RW         , firmware version:AB3CXY\n") !=
            std::string::npos)
            << replayed.screen;
        EXPECT_NE(replayed.screen.find(c.line), std::string::npos) << replayed.screen;
    }
}

// A copy that cannot be saved is said, the run's status becomes 3 and the
// file in the way is left as it was; --save outside a dry run is no option.
TEST(DryRun, SaveThatCannotBeDoneIsSaidAndLosesNothing) {
    struct SaveCase {
        const char *name;
        std::function<std::vector<std::string>(const TempDir &, const std::string &)> args;
        int status;
        const char *said; // on standard error, or on the screen for the usage
    };
    const std::vector<SaveCase> cases = {
        {"into the firmware file",
         [](const TempDir &, const std::string &image) {
             return std::vector<std::string>{"--dry-run", "--save", image, image};
         },
         3, "it is the firmware file; nothing saved"},
        // Through a link, so that a fault would replace the link, not the test.
        {"into the program itself",
         [](const TempDir &dir, const std::string &image) {
             fs::create_symlink(fs::read_symlink("/proc/self/exe"), dir / "program");
             return std::vector<std::string>{"--dry-run", "--save", (dir / "program").string(),
                                             image};
         },
         3, "it is the program itself; nothing saved"},
        {"into a directory",
         [](const TempDir &dir, const std::string &image) {
             fs::create_directory(dir / "folder");
             return std::vector<std::string>{"--dry-run", "--save", (dir / "folder").string(),
                                             image};
         },
         3, "it is not a regular file; nothing saved"},
        {"no drive chosen",
         [](const TempDir &dir, const std::string &image) {
             return std::vector<std::string>{"--dry-run", "--save", (dir / "copy").string(), image};
         },
         3, "no drive was chosen; nothing saved"},
        {"without a dry run",
         [](const TempDir &dir, const std::string &image) {
             return std::vector<std::string>{"--save", (dir / "copy").string(), image};
         },
         0, "[--dry-run [--save file]]"},
        {"without its file",
         [](const TempDir &, const std::string &) {
             return std::vector<std::string>{"--dry-run", "--save"};
         },
         0, "[--dry-run [--save file]]"},
    };
    for (const SaveCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Image sealed = sealed_image();
        const std::string image = firmware(dir, sealed);
        const bool no_drive = std::string(c.name) == "no drive chosen";
        const std::vector<FakeDevice> devices =
            no_drive ? std::vector<FakeDevice>{disk(0)} : std::vector{cdrw_drive(dir)};
        const Outcome outcome = run(dir, devices, c.args(dir, image));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_TRUE(outcome.err.find(c.said) != std::string::npos || outcome.has(c.said))
            << outcome.err << outcome.screen;
        EXPECT_TRUE(read_bytes(image) == sealed.file);
        EXPECT_FALSE(fs::exists(dir / "copy"));
        EXPECT_TRUE(outcome.banks().empty());
    }
}

} // namespace
} // namespace sgtest
