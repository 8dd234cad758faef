// The pass-through core's suite (tests/support/passthrough_core_suite.h) over
// SG_IO answered by the fake kernel.
#include "sg_harness.h"

#include "ports/linux/sg_backend.h"
#include "tests/support/passthrough_core_suite.h"
#include "tests/support/passthrough_diagnostics_suite.h"

#include <cerrno>
#include <csignal>

namespace sgtest {
namespace {

namespace fs = std::filesystem;

} // namespace

// The shared typed suites reach the Linux port through these static members: how nodes are named,
// how a command is logged, how a fault is planted and how a run is started. The carrier keeps no
// state, so a test's whole scenario travels in its Drive values and its TempDir.
struct SgCarrier {
    using Drive = FakeDevice;
    static constexpr const char *PROGRAM = "cdrwflash-sg";
    static constexpr const char *INTERRUPTION = "SIGTERM";

    static const passthrough::Program &program() { return sg::PROGRAM; }
    // /dev/sg1 with its block device /dev/sr0, then /dev/sg2 with /dev/sr1...
    static Drive cd_drive(const TempDir &dir, unsigned k) {
        FakeDevice device = cdrw_drive(dir);
        // Drives are counted from 0 but generic nodes from 1: k = 1 gives /dev/sg2, /dev/sr1 and
        // the file flash1. name(), listed_names() and where() apply the same shift and must stay
        // in step with it.
        device.sg = static_cast<int>(k) + 1;
        device.sr = static_cast<int>(k);
        device.drive.flash_path = flash(dir, k).string();
        return device;
    }
    // Each drive of a run needs its own file, or two drives would share one flash. k = 0 gives the
    // same path that cdrw_drive() sets by itself.
    static fs::path flash(const TempDir &dir, unsigned k) {
        return k == 0 ? dir / "flash" : dir / ("flash" + std::to_string(k));
    }
    static Drive other_device() { return disk(0); }
    static std::string name(unsigned k) { return "/dev/sg" + std::to_string(k + 1); }
    static std::string port(unsigned k) { return name(k); }
    static std::string io_line(const std::string &cdb, const char *direction, unsigned length,
                               unsigned time_out_ms) {
        return "io " + name(0) + " " + cdb + " " + direction + " " + std::to_string(length) + " " +
               std::to_string(time_out_ms);
    }
    // The sg log already counts in milliseconds, so the figure is returned unscaled. stoul throws
    // if the text does not begin with a number.
    static unsigned time_out_ms(const std::string &logged) {
        return static_cast<unsigned>(std::stoul(logged));
    }
    static void no_answer_at(Drive &drive, int bank) { drive.time_out_at = bank; }
    // ENODEV, or the host adapter's DID_NO_CONNECT, also beside the driver's
    // DRIVER_TIMEOUT (which fuzz_sg met taken for a time-out).
    static constexpr unsigned GONE_WAYS = 3;
    // Way 0 sets only the errno. Ways 1 and 2 leave the errno alone and set host status 0x01, and
    // way 2 adds driver status 0x06 to it. Valid ways are 0 to GONE_WAYS - 1.
    static void gone_at(Drive &drive, int bank, unsigned way) {
        drive.kernel_fault_at = bank;
        if (way == 0)
            drive.fault_errno = ENODEV;
        else
            drive.fault_host = 0x01;
        if (way == 2)
            drive.fault_driver = 0x06;
    }
    // The call must stay qualified: a bare install() would find this member first and recurse
    // without end. Mounts and holders take their empty defaults.
    static void install(const TempDir &dir, const std::vector<Drive> &drives) {
        sgtest::install(dir, drives);
    }
    static Outcome run(const TempDir &dir, const std::vector<Drive> &drives,
                       const std::vector<std::string> &args, const std::string &input) {
        return sgtest::run(dir, drives, args, "", input);
    }
    static Outcome ask(const TempDir &dir, const std::vector<Drive> &drives,
                       const std::vector<std::string> &args, const std::string &input) {
        return sgtest::run_asked(dir, drives, args, "", input);
    }
    static void expect_interrupted(const Outcome &outcome) { EXPECT_EQ(outcome.signal, SIGTERM); }
    static void expect_released(const Outcome &outcome, const std::string &name) {
        sgtest::expect_released(outcome, name);
    }
    // The block device is opened only to hold the drive for the banks.
    static bool opened_for_upgrade(const Outcome &outcome) {
        return !outcome.lines_starting("open /dev/sr0").empty();
    }
    static std::vector<std::string> usage_marks() { return {"/dev/srN or /dev/sgN"}; }
    static constexpr bool LONG_PATHS = true;
    static std::string listed_names(unsigned k) { return name(k) + " /dev/sr" + std::to_string(k); }
    // The host number follows the generic node, not k: where(0) is "scsi 1:0:0:0, host1 on
    // platform/cdrw1".
    static std::string where(unsigned k) {
        const std::string host = std::to_string(k + 1);
        return "scsi " + host + ":0:0:0, host" + host + " on platform/cdrw" + host;
    }
    // The ioctl itself succeeds here (0, errno 0); the refusal shows only in SCSI status 0x02,
    // CHECK CONDITION, with 18 bytes of sense written.
    static constexpr const char *refused_words =
        "ioctl 0 errno 0 host 0x00 driver 0x08 status 0x02 sb_len_wr 18 resid 0";
};

} // namespace sgtest

namespace support {
INSTANTIATE_TYPED_TEST_SUITE_P(Sg, PassThroughCore, sgtest::SgCarrier);
INSTANTIATE_TYPED_TEST_SUITE_P(Sg, PassThroughDiagnostics, sgtest::SgCarrier);
} // namespace support
