// Whole runs of cdrwflash-sg with SG_IO answered by the emulated CD-RW's
// command layer: the upgrade's outcomes, what reaches the drive, the sense
// shown for each failure, and the guards of a machine in use.
#include "sg_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// 256 KiB. The seven bank transfers carry 7 x 40960 = 286720 bytes, so the flash size does not
// follow from the transfer lengths.
constexpr size_t FLASH_SIZE = 262144;

// Every node the run opened is closed again, once.
void expect_released(const Outcome &outcome, const std::string &name) {
    // Counts per path, up for an open and down for a close, so zero at the end rules out both a
    // leak (1) and a second close (-1).
    std::map<std::string, int> open;
    for (const std::string &line : outcome.log) {
        std::istringstream fields(line);
        std::string event, path, flags, refused;
        fields >> event >> path >> flags >> refused;
        // A refused open carries a fourth field in its log line and yields no descriptor to close.
        // Open, refused open, close therefore adds up to 0.
        if (event == "open" && refused.empty())
            open[path] += 1;
        if (event == "close")
            open[path] -= 1;
    }
    for (const auto &[path, count] : open)
        EXPECT_EQ(count, 0) << name << ": " << path << " left open";
}

// Builds the start of a log line for lines_starting. The flags have to be in upper-case hex after
// one space, as the log writes them; eight digits, the space and the terminator need 10 of the 16
// bytes.
std::string open_line(const std::string &path, int flags) {
    char text[16];
    std::snprintf(text, sizeof text, " %X", static_cast<unsigned>(flags));
    return "open " + path + text;
}

// The exact flags of an open that holds a node; an open with other flags gives a different log
// line and does not count as a hold. On Linux, O_EXCL without O_CREAT asks for exclusive use of a
// block device, and O_NONBLOCK lets a CD drive open with no disc in it.
constexpr int HOLD = O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC;

TEST(SgUpgrade, DiscoveryFlashesTheDriveByteForByteThroughItsGenericNode) {
    TempDir dir;
    const Image image = sealed_image();
    // With no device argument the program searches sysfs. The disk comes first, so the drive is
    // found only if entries of another type are passed over.
    const Outcome outcome = run(dir, {disk(0), cdrw_drive(dir)}, {firmware(dir, image)});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.has("Detecting CDRW drives (SCSI generic devices of type 5)\n"))
        << outcome.screen;
    EXPECT_TRUE(outcome.has("Check /dev/sg1 ok.")) << outcome.screen;
    EXPECT_TRUE(outcome.has("Drive 0 : ATAPI   CD-R/RW         , firmware version:AB2C\n"))
        << outcome.screen;
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_EQ(outcome.banks(), ALL_BANKS);
    const Bytes flash = read_bytes(dir / "flash");
    ASSERT_EQ(flash.size(), FLASH_SIZE);
    EXPECT_TRUE(flash == image.file);
    // The disk is not asked.
    EXPECT_TRUE(outcome.lines_starting("open /dev/sg0").empty());
}

// Every packet goes out whole, with a time-out that fits it: the last bank
// returns only after the flash is programmed.
TEST(SgUpgrade, EveryCommandHasTwelveBytesAndItsTimeOut) {
    TempDir dir;
    const Outcome outcome = run(dir, {cdrw_drive(dir)}, {firmware(dir, sealed_image())});
    // The count of commands below holds only for a run that went all the way through, so a failed
    // upgrade ends the test here.
    ASSERT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    const std::vector<std::string> ios = outcome.lines_starting("io ");
    ASSERT_EQ(ios.size(), 1u + 1u + 7u); // INQUIRY, MODE SENSE, seven banks
    for (const std::string &line : ios) {
        std::istringstream fields(line);
        std::string io, node, cdb, direction;
        unsigned length = 0, time_out = 0;
        fields >> io >> node >> cdb >> direction >> length >> time_out;
        // The log writes two hex digits per byte, so a packet of 12 bytes gives 24 characters.
        EXPECT_EQ(cdb.size(), 24u) << line;
        // 55 is the opcode of MODE SELECT(10). Character 12 is where byte 6 of the packet starts,
        // which carries the bank number: 00 to 05, then FF.
        const bool last_bank = cdb.rfind("55", 0) == 0 && cdb.substr(12, 2) == "FF";
        // Time-outs are in milliseconds. The last bank must get at least a minute for the
        // programming but no more than two; anything else is bounded by 30 seconds, so a dead
        // drive is noticed soon.
        if (last_bank) {
            EXPECT_GE(time_out, 60000u) << line;
            EXPECT_LE(time_out, 120000u) << line;
        } else {
            EXPECT_LE(time_out, 30000u) << line;
        }
        if (cdb.rfind("55", 0) == 0) {
            EXPECT_EQ(direction, "out");
            EXPECT_EQ(length, 40960u);
        }
    }
    // The prefix is 12 characters of "io /dev/sg1 ", 24 of packet and 3 of " in", 39 together.
    // Byte 4 of the INQUIRY asks for 0x26 = 38 bytes, enough to include bytes 36 and 37 of a
    // longer reply.
    EXPECT_EQ(ios[0].substr(0, 39), "io /dev/sg1 120000002600000000000000 in");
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

// The INQUIRY's length comes from its byte 4, whatever the residual count
// says: the fake pads a short reply and reports nothing left over.
TEST(SgUpgrade, InquiryLengthFromItsOwnLengthByte) {
    // Bytes 36 and 37 follow the four characters of the revision in the reply. Both cases fill
    // them with X and Y, and only the reply's stated length decides whether they belong to the
    // version.
    struct Case {
        int length;
        uint8_t byte36, byte37;
        const char *version;
    };
    // Byte 4 of a standard INQUIRY reply counts the bytes after itself: 31 for a reply of 36
    // bytes, 33 for 38. The newline in the expected text makes the short case strict, since
    // "AB2CXY" does not contain "AB2C" followed by a line end.
    for (const Case &c : {Case{36, 'X', 'Y', "firmware version:AB2C\n"},
                          Case{38, 'X', 'Y', "firmware version:AB2CXY\n"}}) {
        TempDir dir;
        FakeDevice drive = cdrw_drive(dir);
        drive.drive.inquiry_length = c.length;
        drive.drive.byte36 = c.byte36;
        drive.drive.byte37 = c.byte37;
        const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
        EXPECT_TRUE(outcome.has(c.version)) << c.length << "\n" << outcome.screen;
    }
}

// The endings of the emulated PC's upgrade, with the sense each failure
// showed.
TEST(SgUpgrade, FailuresEndAsOnThePortsWithTheirSense) {
    // A case sets one fault on an otherwise good drive, then lists the screen lines it must cause
    // and the banks that must have been sent. The failing bank is part of that list because it did
    // go out; a bank listed after it would mean the program carried on.
    struct Case {
        const char *name;
        std::function<void(FakeDevice &)> fault;
        std::vector<std::string> lines;
        std::vector<std::string> banks;
    };
    // Sense is shown as key/code/qualifier in hex. Where the drive or the kernel gives no sense,
    // the line names what was seen instead: an elapsed time-out, an errno text, a status or a byte
    // count. For the short transfer that is 40960 - 100 = 40860 bytes.
    const std::vector<Case> cases = {
        {"refused bank",
         [](FakeDevice &d) { d.drive.refuse_bank = 3; },
         {"Bank 03: sense 2/26/00", "The firmware received is not correct.",
          "New firmware upgrade fail."},
         {"00", "01", "02", "03"}},
        {"flash fails its check",
         [](FakeDevice &d) { d.drive.fail_flash = true; },
         {"Bank FF: sense 3/0C/00", "The firmware written in flash memory is not correct.",
          "New firmware upgrade fail."},
         ALL_BANKS},
        {"illegal request",
         [](FakeDevice &d) { d.refuse = 0x55; },
         {"Bank 00: sense 5/20/00", "New firmware upgrade fail."},
         {"00"}},
        {"a bank without answer",
         [](FakeDevice &d) { d.time_out_at = 2; },
         {"Bank 02: no answer within 30 s", "New firmware upgrade fail."},
         {"00", "01", "02"}},
        {"an errno",
         [](FakeDevice &d) {
             d.kernel_fault_at = 4;
             d.fault_errno = EIO;
         },
         {"Bank 04: Input/output error", "New firmware upgrade fail."},
         {"00", "01", "02", "03", "04"}},
        {"a host status",
         [](FakeDevice &d) {
             // The errno stays 0 here, so the ioctl itself does not fail and the trouble shows
             // only in the header's host status. A check of the return value alone would take this
             // bank as accepted. The driver status case works the same way.
             d.kernel_fault_at = 0;
             d.fault_host = 0x07;
         },
         {"Bank 00: host status 0x07", "New firmware upgrade fail."},
         {"00"}},
        {"a driver status",
         [](FakeDevice &d) {
             d.kernel_fault_at = 5;
             d.fault_driver = 0x04;
         },
         {"Bank 05: driver status 0x04", "New firmware upgrade fail."},
         {"00", "01", "02", "03", "04", "05"}},
        {"a bank not taken whole",
         [](FakeDevice &d) { d.short_at = 1; },
         {"Bank 01: the drive took 40860 of 40960 bytes", "New firmware upgrade fail."},
         {"00", "01"}},
        {"the last bank without answer",
         [](FakeDevice &d) { d.time_out_at = 0xFF; },
         {"Bank FF: no answer within 120 s", "New firmware upgrade fail."},
         ALL_BANKS},
    };
    for (const Case &c : cases) {
        TempDir dir;
        FakeDevice drive = cdrw_drive(dir);
        c.fault(drive);
        const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
        // A failed upgrade exits with 0 as well, so the screen and not the exit status tells the
        // outcome.
        EXPECT_EQ(outcome.status, 0) << c.name;
        for (const std::string &line : c.lines)
            EXPECT_TRUE(outcome.has(line)) << c.name << ": no '" << line << "' in\n"
                                           << outcome.screen;
        EXPECT_FALSE(outcome.has("successfully")) << c.name;
        EXPECT_EQ(outcome.banks(), c.banks) << c.name;
        // The flash file must be missing even in the cases where all seven banks were sent,
        // because a failed or unanswered last bank leaves nothing programmed in the emulated
        // drive.
        EXPECT_FALSE(fs::exists(dir / "flash")) << c.name;
        expect_released(outcome, c.name);
    }
}

// A bank after bank 0 refused: the screen says what may have come between
// the banks, and the sense stays on the line above the failure line. A
// refused bank 0 has nothing in between.
TEST(SgUpgrade, RefusedBankAfterTheFirstGivesAHint) {
    const std::string hint =
        "Another program's command between two banks ends the download on some drives.";
    struct Case {
        const char *name;
        std::function<void(FakeDevice &)> fault;
        const char *sense; // the row above the failure line
        bool hint;         // the row above it is the hint
    };
    const std::vector<Case> cases = {
        {"a command between banks 1 and 2",
         [](FakeDevice &d) {
             // The drive gives up a download when a foreign command comes in between, and one
             // arrives just before bank 02. Banks 00 and 01 are accepted and bank 02 is refused.
             d.drive.abort_on_intervening = true;
             d.intervene_at = 2;
         },
         "Bank 02: sense 5/2C/00", true},
        {"bank 0 refused", [](FakeDevice &d) { d.refuse = 0x55; }, "Bank 00: sense 5/20/00", false},
    };
    for (const Case &c : cases) {
        TempDir dir;
        FakeDevice drive = cdrw_drive(dir);
        c.fault(drive);
        const Outcome outcome =
            run(dir, {drive}, {"/dev/sg1", firmware(dir, sealed_image("     "))});
        const std::vector<std::string> rows = outcome.rows();
        ASSERT_GE(rows.size(), 4u) << c.name;
        // The failure line is the last row but one, and the checks go up to two rows above it. The
        // four rows asserted before keep failure - 2 from wrapping: 4 rows give index 2, then 0.
        const size_t failure = rows.size() - 2;
        EXPECT_EQ(rows[failure], "New firmware upgrade fail.") << c.name << "\n" << outcome.screen;
        EXPECT_EQ(rows[failure - 1], c.sense) << c.name << "\n" << outcome.screen;
        if (c.hint) {
            EXPECT_EQ(rows[failure - 2], hint) << c.name << "\n" << outcome.screen;
        } else {
            // Searches the whole screen, not just the row above, so the hint cannot turn up
            // elsewhere after a refused bank 0.
            EXPECT_FALSE(outcome.has(hint)) << c.name << "\n" << outcome.screen;
        }
        EXPECT_FALSE(fs::exists(dir / "flash")) << c.name;
    }
}

TEST(SgUpgrade, ChecksumGateKeepsTheLastBank) {
    TempDir dir;
    Image image = sealed_image();
    // Flips one bit after sealing, so the content no longer agrees with the checksum in the image.
    // Banks 00 to 05 still go out, but the program holds back FF, and without it the drive
    // programs nothing.
    image.file[100] ^= 0x01;
    const Outcome outcome = run(dir, {cdrw_drive(dir)}, {firmware(dir, image)});
    EXPECT_TRUE(outcome.has("The firmware check sum is not correct.")) << outcome.screen;
    EXPECT_EQ(outcome.banks(), (std::vector<std::string>{"00", "01", "02", "03", "04", "05"}));
    EXPECT_FALSE(fs::exists(dir / "flash"));
}

TEST(SgUpgrade, WrongRevisionSendsNoBank) {
    TempDir dir;
    FakeDevice drive = cdrw_drive(dir);
    // One character differs from the AB2C of the image, which is enough for the program to reject
    // the pairing.
    drive.drive.revision = "AB1C";
    const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
    EXPECT_TRUE(outcome.has("This firmware version can not be updated.")) << outcome.screen;
    EXPECT_TRUE(outcome.banks().empty());
    // The version is judged before the drive is held, so a rejected drive's block device is not
    // even opened.
    EXPECT_TRUE(outcome.lines_starting("open /dev/sr0").empty());
}

TEST(SgUpgrade, PortModeInquiryFailureShowsItsSense) {
    TempDir dir;
    FakeDevice drive = cdrw_drive(dir);
    // 0x12 is INQUIRY, the first command of a run. Its sense has to be shown along with the
    // general message, which alone would look the same as an empty port.
    drive.refuse = 0x12;
    const Outcome outcome = run(dir, {drive}, {"/dev/sg1", firmware(dir, sealed_image("     "))});
    EXPECT_TRUE(outcome.has("INQUIRY: sense 5/20/00")) << outcome.screen;
    EXPECT_TRUE(outcome.has("No CDRW detected on this port.")) << outcome.screen;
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
        // The exclusive open of sg1 fails with EBUSY. A program that ignored this and went on
        // would have TEST UNIT READY reach the drive before a bank and lose the download.
        d.generic_shared = true;
        d.drive.abort_on_intervening = true;
    };
    // The mount table writes a space in a path as \040, and the message must show it decoded, as
    // "/media/cd rom". Process 78 has only a terminal open, so a line that named it along with
    // cdplayer would not match.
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
         {{4242, "poller", "/dev/sg1"}, {4243, "ripper", "/dev/sg1"}},
         "/dev/sg1 is in use by another program; close it and start again.\n"
         "/dev/sg1 is open in poller (pid 4242), ripper (pid 4243).\n"},
        {"no write permission",
         [](FakeDevice &d) { d.read_only = true; },
         "",
         {},
         "Cannot open /dev/sg1 read-write: permission denied; run it as root"},
    };
    for (const Case &c : cases) {
        // Each of the six cases runs in three modes, 18 runs in all, and expects the same line in
        // each. Naming sg1 must still report that sr0 is mounted or busy, and naming sr0 must
        // still report trouble with sg1.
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
            // Earlier commands such as INQUIRY are allowed; only packets that start with 55 are
            // not. The space before it keeps a 55 further inside a packet from matching.
            for (const std::string &line : outcome.lines_starting("io "))
                EXPECT_EQ(line.find(" 55"), std::string::npos) << name << ": " << line;
            // This text begins both the success line and the failure line, so neither may appear:
            // the upgrade must not have started.
            EXPECT_FALSE(outcome.has("New firmware upgrade")) << name << "\n" << outcome.screen;
            // If one node was already open when the other was refused, it has to be closed on this
            // way out too.
            expect_released(outcome, name);
        }
    }
}

// A signal while a bank is in flight is noticed on the screen and acted on
// before the next bank; during the last bank, only once the drive is done.
TEST(SgUpgrade, SignalDuringABankStopsBeforeTheNext) {
    TempDir dir;
    FakeDevice drive = cdrw_drive(dir);
    drive.signal_at = 2;
    const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
    // The child must be ended by SIGTERM itself, not by an ordinary exit, so that whoever started
    // the program sees it was interrupted.
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_TRUE(outcome.has("Do not interrupt the upgrade now.")) << outcome.screen;
    EXPECT_TRUE(outcome.has("Stopped by SIGTERM before the next bank")) << outcome.screen;
    // Bank 02 is in flight when the signal comes and is allowed to finish, so it is listed; bank
    // 03 is the first one not sent.
    EXPECT_EQ(outcome.banks(), (std::vector<std::string>{"00", "01", "02"}));
    EXPECT_FALSE(fs::exists(dir / "flash"));
    expect_released(outcome, "SIGTERM");
}

TEST(SgUpgrade, SignalDuringTheLastBankWaitsForTheFlash) {
    TempDir dir;
    FakeDevice drive = cdrw_drive(dir);
    // After FF there is no next bank to stop before. The program has to wait for the drive, report
    // success, and only then end by the signal; leaving earlier would hide whether the flash was
    // written.
    drive.signal_at = 0xFF;
    const Image image = sealed_image();
    const Outcome outcome = run(dir, {drive}, {firmware(dir, image)});
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_TRUE(read_bytes(dir / "flash") == image.file);
}

TEST(SgUpgrade, BusyIndicatorTurnsWhileACommandIsInFlight) {
    TempDir dir;
    FakeDevice drive = cdrw_drive(dir);
    // Each command blocks in the fake kernel until the indicator has moved, so the drawing must go
    // on while the call is still waiting. Drawing only between commands would not satisfy it.
    drive.wait_for_indicator = true;
    const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    // One turn is expected for each command sent, including the short ones before the banks.
    EXPECT_EQ(outcome.lines_starting("indicator turned").size(),
              outcome.lines_starting("io ").size());
    EXPECT_TRUE(outcome.lines_starting("indicator still").empty());
}

TEST(SgUpgrade, UsageNamesDevicesAndSaysItTalksToRealDrives) {
    TempDir dir;
    // A request for help, a first argument that is not a device path, and too many arguments must
    // all end in the same usage text.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"/?"}, {"1", "fw.bin"}, {"a", "b", "c"}}) {
        const Outcome outcome = run(dir, {}, args);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(outcome.has("/dev/srN or /dev/sgN")) << outcome.screen;
        EXPECT_TRUE(outcome.has("real drives")) << outcome.screen;
        // No device was opened, since even a refused open would leave a line in the log.
        EXPECT_TRUE(outcome.log.empty());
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

// A fifth drive does not fit the drive table: the list says so and names
// it, and the four that fit are listed and can be upgraded.
TEST(SgUpgrade, ADriveBeyondTheListIsNamed) {
    TempDir dir;
    std::vector<FakeDevice> devices;
    // Each drive gets its own flash file, so the files tell which one the answer reached.
    for (int k = 0; k < 5; ++k) {
        FakeDevice device = cdrw_drive(dir);
        device.sg = k;
        device.sr = k;
        device.drive.flash_path = (dir / ("flash" + std::to_string(k))).string();
        devices.push_back(device);
    }
    const Image image = sealed_image();
    // 3 is the highest number the list offers, the fourth drive. Its upgrade shows that the
    // overflow did not damage the last entry of the table.
    const Outcome outcome = run(dir, devices, {firmware(dir, image)}, "", "3\nq\n");
    EXPECT_TRUE(outcome.has("Total 4 drives detected")) << outcome.out;
    EXPECT_TRUE(outcome.has("Check /dev/sg4 not done: the list holds 4 drives; name it on the "
                            "command line."))
        << outcome.out;
    EXPECT_FALSE(outcome.has("Check /dev/sg4 ok.")) << outcome.out;
    EXPECT_TRUE(read_bytes(dir / "flash3") == image.file) << outcome.out;
    // sg4 is mentioned but left untouched; it can be upgraded only by naming it on the command
    // line.
    EXPECT_FALSE(fs::exists(dir / "flash4"));
}

TEST(SgUpgrade, NoCdromDeviceIsNoDrive) {
    TempDir dir;
    const Outcome outcome = run(dir, {disk(0)}, {firmware(dir, sealed_image())});
    EXPECT_TRUE(outcome.has("No CDRW drive are detected.")) << outcome.screen;
    // The type in sysfs settles it: the disk is not opened even to ask what it is.
    EXPECT_TRUE(outcome.log.empty());
}

} // namespace
} // namespace sgtest
