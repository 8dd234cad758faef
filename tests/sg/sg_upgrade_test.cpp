// Whole runs of cdrwflash-sg with SG_IO answered by the emulated CD-RW's
// command layer: the upgrade's outcomes, what reaches the drive, the sense
// shown for each failure, and the guards of a machine in use.
#include "fake_kernel.h"

#include "image_builder.h"
#include "platform/linux/sg_backend.h"
#include "tests/support/passthrough_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using sgtest::FakeDevice;
using Bytes = support::Bytes;

constexpr const char *IMAGE_ID = "AB2C ";
constexpr size_t FLASH_SIZE = 262144;

using support::Outcome;
using support::read_bytes;
using TempDir = support::RunDir;

Outcome run(const TempDir &dir, const std::vector<FakeDevice> &devices,
            const std::vector<std::string> &args, const std::string &mounts = "",
            const std::string &input = "") {
    sgtest::write_sysfs(dir / "sys", devices);
    std::ofstream(dir / "mounts") << mounts;
    return support::run_in_child(dir, input, [&] {
        sg::Places places;
        places.sysfs = (dir / "sys").string();
        places.mounts = (dir / "mounts").string();
        sg::install(std::make_unique<sgtest::FakeKernel>(devices, dir / "log"), places);
        sg::guard_signals();
        support::Arguments argv("cdrwflash-sg", args);
        sg::run(argv.count(), argv.values());
    });
}

struct Image {
    Bytes file;
};

Image sealed_image(const std::string &id = IMAGE_ID) {
    return {cdrwfw::seal(cdrwfw::sample_payload(), id).file};
}

FakeDevice cdrw_drive(const TempDir &dir) {
    FakeDevice device;
    device.sg = 1;
    device.sr = 0;
    device.drive.flash_path = (dir / "flash").string();
    return device;
}

FakeDevice disk(int sg) {
    FakeDevice device;
    device.sg = sg;
    device.type = '0';
    return device;
}

std::string firmware(const TempDir &dir, const Image &image) {
    support::write_bytes(dir / "fw.bin", image.file);
    return (dir / "fw.bin").string();
}

const std::vector<std::string> ALL_BANKS = {"00", "01", "02", "03", "04", "05", "FF"};

TEST(SgUpgrade, DiscoveryFlashesTheDriveByteForByteThroughItsGenericNode) {
    TempDir dir;
    const Image image = sealed_image();
    const Outcome outcome = run(dir, {disk(0), cdrw_drive(dir)}, {firmware(dir, image)});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.has("Check /dev/sg1 ok.")) << outcome.screen;
    EXPECT_TRUE(outcome.has("Drive 0 : ATAPI   CD-R/RW         , firmware version:AB2C\n"))
        << outcome.screen;
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_EQ(outcome.banks(), ALL_BANKS);
    const Bytes flash = read_bytes(dir / "flash");
    ASSERT_EQ(flash.size(), FLASH_SIZE);
    EXPECT_TRUE(flash == image.file);
    // The disk is not asked; the drive is held exclusively through its block
    // device while its generic node carries the upgrade, opened read-write.
    EXPECT_TRUE(outcome.lines_starting("open /dev/sg0").empty());
    const std::vector<std::string> holds = outcome.lines_starting("open /dev/sr0");
    ASSERT_EQ(holds.size(), 1u);
    char flags[16];
    std::snprintf(flags, sizeof flags, "%X", O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(holds[0], std::string("open /dev/sr0 ") + flags);
    std::snprintf(flags, sizeof flags, "%X", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const std::vector<std::string> opens = outcome.lines_starting("open /dev/sg1");
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back(), std::string("open /dev/sg1 ") + flags);
}

// Every packet goes out whole, with a time-out that fits it: the last bank
// returns only after the flash is programmed.
TEST(SgUpgrade, EveryCommandHasTwelveBytesAndItsTimeOut) {
    TempDir dir;
    const Outcome outcome = run(dir, {cdrw_drive(dir)}, {firmware(dir, sealed_image())});
    ASSERT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    const std::vector<std::string> ios = outcome.lines_starting("io ");
    ASSERT_EQ(ios.size(), 1u + 1u + 7u); // INQUIRY, MODE SENSE, seven banks
    for (const std::string &line : ios) {
        std::istringstream fields(line);
        std::string io, node, cdb, direction;
        unsigned length = 0, time_out = 0;
        fields >> io >> node >> cdb >> direction >> length >> time_out;
        EXPECT_EQ(cdb.size(), 24u) << line;
        const bool last_bank = cdb.rfind("55", 0) == 0 && cdb.substr(12, 2) == "FF";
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
    EXPECT_EQ(ios[0].substr(0, 39), "io /dev/sg1 120000002600000000000000 in");
}

TEST(SgUpgrade, PortModeOnTheBlockDeviceOpensItExclusivelyReadWrite) {
    TempDir dir;
    const Image image = sealed_image("     ");
    const Outcome outcome = run(dir, {cdrw_drive(dir)}, {"/dev/sr0", firmware(dir, image)});
    EXPECT_TRUE(outcome.has("Transfering firmware...")) << outcome.screen;
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_TRUE(read_bytes(dir / "flash") == image.file);
    char flags[32];
    std::snprintf(flags, sizeof flags, "open /dev/sr0 %X",
                  O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(outcome.lines_starting("open "), std::vector<std::string>{flags});
}

TEST(SgUpgrade, PortModeOnTheGenericNodeHoldsItsBlockDevice) {
    TempDir dir;
    const Image image = sealed_image("     ");
    const Outcome outcome = run(dir, {cdrw_drive(dir)}, {"/dev/sg1", firmware(dir, image)});
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_EQ(outcome.lines_starting("open ").size(), 2u);
    EXPECT_EQ(outcome.lines_starting("open /dev/sr0").size(), 1u);
}

// The INQUIRY's length comes from its byte 4, whatever the residual count
// says: the fake pads a short reply and reports nothing left over.
TEST(SgUpgrade, InquiryLengthFromItsOwnLengthByte) {
    struct Case {
        int length;
        uint8_t byte36, byte37;
        const char *version;
    };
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
    struct Case {
        const char *name;
        std::function<void(FakeDevice &)> fault;
        std::vector<std::string> lines;
        std::vector<std::string> banks;
    };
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
        {"a bank that lasted its time-out and came back good",
         [](FakeDevice &d) { d.silent_at = 3; },
         {"Bank 03: no answer within 30 s", "New firmware upgrade fail."},
         {"00", "01", "02", "03"}},
        {"the last bank that lasted its time-out and came back good",
         [](FakeDevice &d) { d.silent_at = 0xFF; },
         {"Bank FF: no answer within 120 s", "New firmware upgrade fail."},
         ALL_BANKS},
    };
    for (const Case &c : cases) {
        TempDir dir;
        FakeDevice drive = cdrw_drive(dir);
        c.fault(drive);
        const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
        EXPECT_EQ(outcome.status, 0) << c.name;
        for (const std::string &line : c.lines)
            EXPECT_TRUE(outcome.has(line)) << c.name << ": no '" << line << "' in\n"
                                           << outcome.screen;
        EXPECT_FALSE(outcome.has("successfully")) << c.name;
        EXPECT_EQ(outcome.banks(), c.banks) << c.name;
        EXPECT_FALSE(fs::exists(dir / "flash")) << c.name;
    }
}

TEST(SgUpgrade, ChecksumGateKeepsTheLastBank) {
    TempDir dir;
    Image image = sealed_image();
    image.file[100] ^= 0x01;
    const Outcome outcome = run(dir, {cdrw_drive(dir)}, {firmware(dir, image)});
    EXPECT_TRUE(outcome.has("The firmware check sum is not correct.")) << outcome.screen;
    EXPECT_EQ(outcome.banks(), (std::vector<std::string>{"00", "01", "02", "03", "04", "05"}));
    EXPECT_FALSE(fs::exists(dir / "flash"));
}

TEST(SgUpgrade, WrongRevisionSendsNoBank) {
    TempDir dir;
    FakeDevice drive = cdrw_drive(dir);
    drive.drive.revision = "AB1C";
    const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
    EXPECT_TRUE(outcome.has("This firmware version can not be updated.")) << outcome.screen;
    EXPECT_TRUE(outcome.banks().empty());
    EXPECT_TRUE(outcome.lines_starting("open /dev/sr0").empty());
}

TEST(SgUpgrade, PortModeInquiryFailureShowsItsSense) {
    TempDir dir;
    FakeDevice drive = cdrw_drive(dir);
    drive.refuse = 0x12;
    const Outcome outcome = run(dir, {drive}, {"/dev/sg1", firmware(dir, sealed_image("     "))});
    EXPECT_TRUE(outcome.has("INQUIRY: sense 5/20/00")) << outcome.screen;
    EXPECT_TRUE(outcome.has("No CDRW detected on this port.")) << outcome.screen;
}

// A drive in use by anyone else is left alone, and says who has it.
TEST(SgUpgrade, DriveInUseIsRefusedBeforeAnyBank) {
    struct Case {
        const char *name;
        std::function<void(FakeDevice &)> fault;
        std::string mounts;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"mounted", [](FakeDevice &) {},
         "/dev/sda1 / ext4 rw 0 0\n/dev/sr0 /media/cd\\040rom iso9660 ro 0 0\n",
         "/dev/sr0 is mounted on /media/cd rom; unmount it first."},
        {"held by another program", [](FakeDevice &d) { d.busy = true; }, "",
         "/dev/sr0 is in use by another program; close it and start again."},
        {"no write permission", [](FakeDevice &d) { d.read_only = true; }, "",
         "Cannot open /dev/sg1 read-write: permission denied; run it as root"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        FakeDevice drive = cdrw_drive(dir);
        c.fault(drive);
        const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())}, c.mounts);
        EXPECT_TRUE(outcome.has(c.line)) << c.name << "\n" << outcome.screen;
        EXPECT_TRUE(outcome.banks().empty()) << c.name;
        EXPECT_EQ(outcome.lines_starting("io /dev/sg1 55").size(), 0u) << c.name;
    }
}

// A signal while a bank is in flight is noticed on the screen and acted on
// before the next bank; during the last bank, only once the drive is done.
TEST(SgUpgrade, SignalDuringABankStopsBeforeTheNext) {
    TempDir dir;
    FakeDevice drive = cdrw_drive(dir);
    drive.signal_at = 2;
    const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_TRUE(outcome.has("Do not interrupt the upgrade now.")) << outcome.screen;
    EXPECT_TRUE(outcome.has("Stopped by SIGTERM before the next bank")) << outcome.screen;
    EXPECT_EQ(outcome.banks(), (std::vector<std::string>{"00", "01", "02"}));
    EXPECT_FALSE(fs::exists(dir / "flash"));
}

TEST(SgUpgrade, SignalDuringTheLastBankWaitsForTheFlash) {
    TempDir dir;
    FakeDevice drive = cdrw_drive(dir);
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
    drive.wait_for_indicator = true;
    const Outcome outcome = run(dir, {drive}, {firmware(dir, sealed_image())});
    EXPECT_TRUE(outcome.has("New firmware upgrade successfully.")) << outcome.screen;
    EXPECT_EQ(outcome.lines_starting("indicator turned").size(),
              outcome.lines_starting("io ").size());
    EXPECT_TRUE(outcome.lines_starting("indicator still").empty());
}

TEST(SgUpgrade, UsageNamesDevicesAndSaysItTalksToRealDrives) {
    TempDir dir;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"/?"}, {"1", "fw.bin"}, {"a", "b", "c"}}) {
        const Outcome outcome = run(dir, {}, args);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(outcome.has("/dev/srN or /dev/sgN")) << outcome.screen;
        EXPECT_TRUE(outcome.has("real drives")) << outcome.screen;
        EXPECT_TRUE(outcome.log.empty());
    }
}

TEST(SgUpgrade, NoCdromDeviceIsNoDrive) {
    TempDir dir;
    const Outcome outcome = run(dir, {disk(0)}, {firmware(dir, sealed_image())});
    EXPECT_TRUE(outcome.has("No CDRW drive are detected.")) << outcome.screen;
    EXPECT_TRUE(outcome.log.empty());
}

} // namespace
