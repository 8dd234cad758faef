// Whole runs of cdrwflash-sg with SG_IO answered by the emulated CD-RW's
// command layer: the upgrade's outcomes, what reaches the drive, the sense
// shown for each failure, and the guards of a machine in use.
#include "sg_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace sgtest {
namespace {

namespace fs = std::filesystem;

// Builds the start of a log line for lines_starting. The flags have to be in upper-case hex after
// one space, as the log writes them; eight digits, the space and the terminator need 10 of the 16
// bytes.
std::string open_line(const std::string &path, int flags) {
    char text[16];
    std::snprintf(text, sizeof text, " %X", static_cast<unsigned>(flags));
    return "open " + path + text;
}

constexpr int HOLD = O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC;
// Above the kernel's largest pid: no run's own process can have it, which
// the list of holders leaves out as itself (with 4242 it did, once the
// machine's pids had wrapped round to the run's).
constexpr int FREE_PID = 4194305;

// Discovery asks the CD/DVD devices sysfs lists, through their generic
// nodes, and no other device.
TEST(SgUpgrade, DiscoveryAsksTheCdromDevicesOfSysfsAlone) {
    TempDir dir;
    const Outcome outcome = run(dir, {disk(0), cdrw_drive(dir)}, {firmware(dir, sealed_image())});
    EXPECT_TRUE(outcome.has("Detecting CDRW drives (SCSI generic devices of type 5)\n"))
        << outcome.screen;
    EXPECT_TRUE(outcome.has("Check /dev/sg1 ok.")) << outcome.screen;
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    // The disk is not asked.
    EXPECT_TRUE(outcome.lines_starting("open /dev/sg0").empty());
}

// Without sysfs' class of generic devices the sg module is not loaded: the
// screen says so, and that no drive is found.
TEST(SgUpgrade, NoGenericClassNamesTheSgModule) {
    TempDir dir;
    const Outcome outcome = run(dir, {}, {firmware(dir, sealed_image())});
    std::string said = outcome.out;
    std::replace(said.begin(), said.end(), '\n', ' ');
    EXPECT_NE(said.find("/sys/class/scsi_generic: not there; the sg module is not loaded "
                        "(modprobe sg)."),
              std::string::npos)
        << outcome.out;
    EXPECT_TRUE(outcome.has("No CDRW drive are detected.")) << outcome.screen;
    EXPECT_EQ(outcome.status, passthrough::exit_status::NO_DRIVE);
    const Outcome loaded = run(dir, {disk(0)}, {firmware(dir, sealed_image())});
    EXPECT_FALSE(loaded.has("modprobe")) << loaded.screen;
    // The drive list's last line starts a line of its own behind the hint.
    TempDir bare;
    const Outcome listed = run(bare, {}, {"--list"});
    EXPECT_NE(listed.out.find("sg).\nNo CD/DVD drive.\n"), std::string::npos) << listed.out;
}

// Whatever names the drive, both its nodes are held from before the first
// bank to after the last: its block device O_EXCL read-write, which stops
// the block layer's polling, its generic node O_EXCL, which keeps every other
// program out. A drive that ends its download on any other command then
// takes all seven banks while the block layer polls it.
TEST(SgUpgrade, TheDriveIsHeldWhateverNodeNamesIt) {
    // The empty entry stands for discovery; the others put a node's path before the firmware file.
    const std::vector<std::vector<std::string>> modes = {{}, {"/dev/sr0"}, {"/dev/sg1"}};
    for (const std::vector<std::string> &mode : modes) {
        const std::string name = mode.empty() ? "discovery" : mode[0];
        TempDir dir;
        FakeDevice drive = cdrw_drive(dir);
        // These two settings together make the hold necessary: each poll that gets through ends
        // the download, and polls stop only while sr0 is held O_EXCL read-write. An upgrade
        // without that hold cannot reach the last bank.
        drive.drive.abort_on_intervening = true;
        drive.polled = true;
        const Image image = sealed_image("     ");
        std::vector<std::string> args = mode;
        args.push_back(firmware(dir, image));
        const Outcome outcome = run(dir, {drive}, args);
        EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << name << "\n"
                                                                       << outcome.screen;
        EXPECT_EQ(outcome.banks(), ALL_BANKS) << name;
        EXPECT_TRUE(read_bytes(dir / "flash") == image.file) << name;
        // Banks travel through the node named on the command line, or through sg1 after discovery,
        // so the log prefix depends on the mode even though both nodes are held.
        const std::string bank = "io " + (mode.empty() ? std::string("/dev/sg1") : mode[0]) + " 55";
        const size_t bank_0 = outcome.first(bank);
        const size_t bank_ff = outcome.last(bank);
        // The index must lie inside the log before the loop below reads up to it; with no bank
        // logged there is nothing to compare the holds with.
        ASSERT_LT(bank_ff, outcome.log.size()) << name;
        for (const char *node : {"/dev/sg1", "/dev/sr0"}) {
            const std::string hold = open_line(node, HOLD);
            // The hold is taken once per node and kept. Opening it again between banks would raise
            // this count, and opening sr0 would itself send commands to the drive.
            EXPECT_EQ(outcome.lines_starting(hold).size(), 1u) << name << ": no " << hold;
            EXPECT_LT(outcome.first(hold), bank_0) << name << ": " << node;
            EXPECT_GT(outcome.last(std::string("close ") + node), bank_ff) << name << ": " << node;
        }
        // Commands the kernel sends when srN is opened or closed are logged as "other" too, so
        // this also catches the program touching the block device in the middle of a download.
        for (size_t i = bank_0; i < bank_ff; ++i)
            EXPECT_NE(outcome.log[i].rfind("other ", 0), 0u) << name << ": " << outcome.log[i];
        expect_released(outcome, name);
        if (!mode.empty()) {
            EXPECT_TRUE(outcome.has("Transfering firmware...")) << name << "\n" << outcome.screen;
        }
    }
}

// Where the OS offers a drive without a block device, its generic node
// alone is held, and the screen says so.
TEST(SgUpgrade, DriveWithoutABlockDeviceIsHeldByItsGenericNode) {
    // There is no sr0 to name here, so only discovery and the generic node are tried.
    for (const std::vector<std::string> &mode :
         {std::vector<std::string>{}, std::vector<std::string>{"/dev/sg1"}}) {
        TempDir dir;
        FakeDevice drive = cdrw_drive(dir);
        drive.sr.reset();
        std::vector<std::string> args = mode;
        args.push_back(firmware(dir, sealed_image("     ")));
        const Outcome outcome = run(dir, {drive}, args);
        EXPECT_TRUE(outcome.has("/dev/sg1 has no block device; the upgrade holds /dev/sg1 alone."))
            << outcome.screen;
        EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
        EXPECT_EQ(outcome.lines_starting(open_line("/dev/sg1", HOLD)).size(), 1u);
        expect_released(outcome, mode.empty() ? "discovery" : "port mode");
    }
}

// What the kernel says of a command it did not carry (its errno, a host or
// driver status) ends the run with those words; the command log (-v) has
// the kernel's own numbers, then those words.
TEST(SgUpgrade, TheKernelsFailuresAreSaid) {
    struct Case {
        const char *name;
        std::function<void(FakeDevice &)> fault;
        std::string line;
        std::vector<std::string> banks;
        std::string logged; // the last command's result in the log
    };
    const std::vector<Case> cases = {
        {"an errno",
         [](FakeDevice &d) {
             d.kernel_fault_at = 4;
             d.fault_errno = EIO;
         },
         "Bank 04: Input/output error",
         {"00", "01", "02", "03", "04"},
         "ioctl -1 errno 5 host 0x00 driver 0x00 status 0x00 sb_len_wr 0 resid 0 "
         "(Input/output error)"},
        {"a host status",
         [](FakeDevice &d) {
             d.kernel_fault_at = 0;
             d.fault_host = 0x07;
         },
         "Bank 00: host status 0x07",
         {"00"},
         "ioctl 0 errno 0 host 0x07 driver 0x00 status 0x00 sb_len_wr 0 resid 0 "
         "(host status 0x07)"},
        {"a driver status",
         [](FakeDevice &d) {
             d.kernel_fault_at = 5;
             d.fault_driver = 0x04;
         },
         "Bank 05: driver status 0x04",
         {"00", "01", "02", "03", "04", "05"},
         "ioctl 0 errno 0 host 0x00 driver 0x04 status 0x00 sb_len_wr 0 resid 0 "
         "(driver status 0x04)"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        FakeDevice drive = cdrw_drive(dir);
        c.fault(drive);
        const Outcome outcome = run(dir, {drive}, {"-v", firmware(dir, sealed_image())});
        EXPECT_EQ(outcome.status, passthrough::exit_status::UPGRADE_FAILED) << c.name;
        EXPECT_TRUE(outcome.has(c.line)) << c.name << "\n" << outcome.screen;
        EXPECT_NE(outcome.err.find(" | " + c.logged + " | moved "), std::string::npos)
            << c.name << "\n"
            << outcome.err;
        EXPECT_TRUE(outcome.has("New firmware upgrade fail.")) << c.name << "\n" << outcome.screen;
        EXPECT_EQ(outcome.banks(), c.banks) << c.name;
        EXPECT_FALSE(fs::exists(dir / "flash")) << c.name;
        expect_released(outcome, c.name);
    }
}

// A node of another name (a copy made with mknod, a link of the system's
// rules) is the drive sysfs lists with its device number, asked for its
// INQUIRY and held as that drive; one sysfs does not know is refused before
// anything is opened, since the hold could not keep the drive's other nodes
// out. /dev/null
// (1:3) plays the copy of sg1's node, /dev/zero (1:5) one of no drive.
TEST(SgUpgrade, ANodeOfAnotherNameIsTheDriveItsNumberNamesOrRefused) {
    {
        TempDir dir;
        FakeDevice drive = cdrw_drive(dir);
        drive.generic_number = "1:3";
        const Image image = sealed_image("     ");
        const Outcome outcome = run(dir, {drive}, {"/dev/null", firmware(dir, image)});
        EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
        EXPECT_EQ(outcome.first("open /dev/sg1 "), 0u) << outcome.log[0];
        EXPECT_LT(outcome.first(open_line("/dev/sr0", HOLD)), outcome.first("io /dev/sg1 55"));
        EXPECT_TRUE(read_bytes(dir / "flash") == image.file);
        expect_released(outcome, "copy of sg1");
    }
    {
        TempDir dir;
        FakeDevice drive = cdrw_drive(dir);
        drive.generic_number = "1:3";
        const Outcome outcome =
            run(dir, {drive}, {"/dev/zero", firmware(dir, sealed_image("     "))});
        EXPECT_TRUE(outcome.has("/dev/zero is neither a CD drive's /dev/srN nor its /dev/sgN"))
            << outcome.screen;
        EXPECT_EQ(outcome.status, passthrough::exit_status::NO_DRIVE);
        EXPECT_TRUE(outcome.log.empty()) << outcome.log[0];
    }
}

// A drive in use by anyone else is left alone before any MODE SELECT, in
// every mode, and the refusal names the node and, where /proc shows it, the
// program that has it open.
TEST(SgUpgrade, DriveInUseIsRefusedBeforeAnyBank) {
    struct Case {
        const char *name;
        std::function<void(FakeDevice &)> fault;
        std::string mounts;
        std::vector<Holder> holders;
        std::string line;
    };
    // Another program's commands would end this drive's download.
    const auto shared = [](FakeDevice &d) {
        d.generic_shared = true;
        d.drive.abort_on_intervening = true;
    };
    const std::vector<Case> cases = {
        {"mounted",
         [](FakeDevice &) {},
         "/dev/sda1 / ext4 rw 0 0\n/dev/sr0 /media/cd\\040rom iso9660 ro 0 0\n",
         {},
         "/dev/sr0 is mounted on /media/cd rom; unmount it first."},
        {"block device held by another program",
         [](FakeDevice &d) { d.busy = true; },
         "",
         {},
         "/dev/sr0 is in use by another program; close it and start again."},
        {"block device held by a program /proc shows",
         [](FakeDevice &d) { d.busy = true; },
         "",
         {{77, "cdplayer", "/dev/sr0"}, {78, "shell", "/dev/tty1"}},
         "/dev/sr0 is in use by another program; close it and start again.\n"
         "/dev/sr0 is open in cdplayer (pid 77).\n"},
        {"generic node open in another program",
         shared,
         "",
         {},
         "/dev/sg1 is in use by another program; close it and start again."},
        {"generic node open in programs /proc shows",
         shared,
         "",
         {{FREE_PID, "poller", "/dev/sg1"}, {FREE_PID + 1, "ripper", "/dev/sg1"}},
         "/dev/sg1 is in use by another program; close it and start again.\n"
         "/dev/sg1 is open in poller (pid 4194305), ripper (pid 4194306).\n"},
        {"no write permission",
         [](FakeDevice &d) { d.read_only = true; },
         "",
         {},
         "Cannot open /dev/sg1 read-write: permission denied; run it as root"},
    };
    for (const Case &c : cases) {
        for (const std::vector<std::string> &mode :
             {std::vector<std::string>{}, {"/dev/sr0"}, {"/dev/sg1"}}) {
            const std::string name =
                c.name + std::string(" by ") + (mode.empty() ? "discovery" : mode[0]);
            TempDir dir;
            FakeDevice drive = cdrw_drive(dir);
            c.fault(drive);
            std::vector<std::string> args = mode;
            args.push_back(firmware(dir, sealed_image("     ")));
            const Outcome outcome = run(dir, {drive}, args, c.mounts, "", c.holders);
            EXPECT_TRUE(outcome.has(c.line)) << name << "\n" << outcome.screen;
            EXPECT_TRUE(outcome.banks().empty()) << name;
            for (const std::string &line : outcome.lines_starting("io "))
                EXPECT_EQ(line.find(" 55"), std::string::npos) << name << ": " << line;
            EXPECT_FALSE(outcome.has("New firmware upgrade")) << name << "\n" << outcome.screen;
            expect_released(outcome, name);
        }
    }
}

// With standard input not a terminal the operator's answer is shown in the
// transcript, its line ended, so no message starts behind the question.
TEST(SgUpgrade, TheAnswerShowsInTheTranscript) {
    const std::string question = "Which drive do you want to upgrade (q: quit) ?";
    // The answers may be separated by a line end or by a space, and the second input ends without
    // a newline. The transcript must look the same for both.
    for (const char *input : {"1\nq\n", "1 q"}) {
        TempDir dir;
        FakeDevice second = cdrw_drive(dir);
        // The second drive needs its own node numbers and flash file; sharing the file would hide
        // which drive was upgraded.
        second.sg = 2;
        second.sr = 1;
        second.drive.flash_path = (dir / "flash2").string();
        const Image image = sealed_image();
        const Outcome outcome =
            run(dir, {cdrw_drive(dir), second}, {firmware(dir, image)}, "", input);
        std::vector<std::string> lines;
        std::istringstream transcript(outcome.out);
        for (std::string line; std::getline(transcript, line);)
            lines.push_back(line);
        // Compares whole lines rather than searching for text. A message printed right behind the
        // question would still be found by a search, but it makes the line differ here.
        const auto at = [&](const std::string &line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        EXPECT_TRUE(at(question + "1")) << input << "\n" << outcome.out;
        EXPECT_TRUE(at("downloading firmware ok.")) << input << "\n" << outcome.out;
        EXPECT_TRUE(at(question + "q")) << input << "\n" << outcome.out;
        // Drives are numbered from 0, so the answer 1 selects the second one and its flash file
        // receives the image.
        EXPECT_TRUE(read_bytes(dir / "flash2") == image.file) << input;
    }
}

} // namespace
} // namespace sgtest
