// The pass-through core's suite (tests/support/passthrough_core_suite.h) over
// SCSI pass-through answered by the fake Windows.
#include "spti_harness.h"

#include "ports/windows/win_api.h"
#include "ports/windows/win_state.h"
#include "tests/support/passthrough_core_suite.h"
#include "tests/support/passthrough_diagnostics_suite.h"

namespace spti_test {
namespace {

namespace fs = std::filesystem;

// What the process's exit status keeps of STATUS_CONTROL_C_EXIT.
constexpr int INTERRUPTED_STATUS = 0x3A;
constexpr unsigned TIME_OUT_UNIT_MS = 1000; // the log shows seconds

char letter_of(unsigned k) {
    return static_cast<char>('D' + k);
}

} // namespace

struct SptiCarrier {
    using Drive = FakeLetter;
    static constexpr const char *PROGRAM = "cdrwflash-win";
    static constexpr const char *INTERRUPTION = "Ctrl-C";

    // D:, then E:...
    static Drive cd_drive(const TempDir &dir, unsigned k) {
        return spti_test::cd_drive(dir, letter_of(k));
    }
    static const passthrough::Program &program() { return win::PROGRAM; }
    static fs::path flash(const TempDir &dir, unsigned k) {
        return dir / (std::string("flash-") + letter_of(k));
    }
    static Drive other_device() { return fixed_disk('C'); }
    static std::string name(unsigned k) { return std::string(1, letter_of(k)) + ":"; }
    static std::string port(unsigned k) { return name(k); }
    static std::string io_line(const std::string &cdb, const char *direction, unsigned length,
                               unsigned time_out_ms) {
        return "io " + name(0) + " " + cdb + " " + direction + " " + std::to_string(length) + " " +
               std::to_string(time_out_ms / TIME_OUT_UNIT_MS);
    }
    static unsigned time_out_ms(const std::string &logged) {
        return static_cast<unsigned>(std::stoul(logged)) * TIME_OUT_UNIT_MS;
    }
    static void no_answer_at(Drive &drive, int bank) {
        drive.fail_at = bank;
        drive.fail_error = win::ERROR_CODE_SEM_TIMEOUT;
    }
    // ERROR_DEVICE_NOT_CONNECTED, ERROR_NO_SUCH_DEVICE.
    static constexpr unsigned GONE_WAYS = 2;
    static void gone_at(Drive &drive, int bank, unsigned way) {
        drive.fail_at = bank;
        drive.fail_error =
            way == 0 ? win::ERROR_CODE_DEVICE_NOT_CONNECTED : win::ERROR_CODE_NO_SUCH_DEVICE;
    }
    static void install(const TempDir &dir, const std::vector<Drive> &drives) {
        spti_test::install(dir, drives);
    }
    static support::Outcome run(const TempDir &dir, const std::vector<Drive> &drives,
                                const std::vector<std::string> &args, const std::string &input) {
        return spti_test::run(dir, drives, args, input);
    }
    static support::Outcome ask(const TempDir &dir, const std::vector<Drive> &drives,
                                const std::vector<std::string> &args, const std::string &input) {
        return spti_test::run_asked(dir, drives, args, input);
    }
    static void expect_interrupted(const support::Outcome &outcome) {
        EXPECT_EQ(outcome.status, INTERRUPTED_STATUS);
    }
    // Every handle opened is closed again, the last thing the run does.
    static void expect_released(const support::Outcome &outcome, const std::string &name) {
        EXPECT_EQ(outcome.lines_starting("open ").size(), outcome.lines_starting("close ").size())
            << name;
        if (!outcome.log.empty()) {
            EXPECT_EQ(outcome.log.back().rfind("close ", 0), 0u) << name;
        }
    }
    // The letter is locked only for the banks.
    static bool opened_for_upgrade(const support::Outcome &outcome) {
        return !outcome.lines_starting("lock ").empty();
    }
    static std::vector<std::string> usage_marks() { return {"as D:", "administrator"}; }
    // The alias of a long path is Windows' file layer's (files_windows.cpp),
    // which the Wine tier runs.
    static constexpr bool LONG_PATHS = false;
    static std::string listed_names(unsigned k) { return name(k); }
    // The fake's adapter is the letter's place in the alphabet.
    static std::string where(unsigned k) {
        return "adapter " + std::to_string(letter_of(k) - 'A') + ", bus 0, target 0, lun 0";
    }
    static constexpr const char *refused_words =
        "BOOL 1 GetLastError 0 ScsiStatus 0x02 SenseInfoLength 18 DataTransferLength 0";
};

} // namespace spti_test

namespace support {
INSTANTIATE_TYPED_TEST_SUITE_P(Spti, PassThroughCore, spti_test::SptiCarrier);
INSTANTIATE_TYPED_TEST_SUITE_P(Spti, PassThroughDiagnostics, spti_test::SptiCarrier);
} // namespace support
