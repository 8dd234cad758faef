// One whole run of the utility in-process, on a fresh emulated PC, with its
// files in memory, its standard input from a string and hostile drives at
// the positions asked for; then the promises are checked (promises.h).
#pragma once

#include "emupc/config.h"
#include "fuzz/harness/hostile_drive.h"
#include "fuzz/harness/memfiles.h"
#include "fuzz/harness/promises.h"
#include "fuzz/harness/script.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// The utility's own executable as argv[0] names it.
constexpr const char *kProgramPath = "C:\\CDRW\\CDRWFLSH.EXE";

struct RunSetup {
    std::vector<std::string> args{kProgramPath}; // argv, argv[0] first
    std::string answers;                         // standard input
    MemFileSystem files;
    emupc::MachineConfig machine; // positions with a hostile drive stay empty here
    std::array<bool, 4> hostile{};
    std::array<DriveIdentity, 4> identities{};
    ImageFacts image;
    // Drives, masks and image are sound: a run whose drives answered soundly
    // throughout must complete this many upgrades (promise 7).
    std::optional<unsigned> expect_upgrades;
    // A trace moves every data word on its own (emupc::Machine::insw).
    bool trace_in_memory = false;
};

struct RunResult {
    int status = 0;
    std::string transcript;
    uint32_t successes = 0; // rows "New firmware upgrade successfully."
    UpgradeLog upgrades;
    uint64_t drive_events = 0;
    emupc::Micros emulated = 0;
};

// Runs the utility to its end and checks promises 2 to 9 (1 is the
// sanitizers'); a broken promise aborts.
RunResult run_utility(RunSetup &setup, Script &drives);

// Builds an executable that carries `image` (262144 bytes) behind `prefix`
// bytes of program, with the identification block, the seven marker blocks
// and the marker constant behind the last bank, as the build lays it out.
std::vector<uint8_t> executable_with_image(const std::vector<uint8_t> &image,
                                           const std::string &checksum_digits,
                                           const std::string &identification, size_t prefix);
// The checksum of the bytes, modulo 65536.
uint16_t byte_sum(const uint8_t *bytes, size_t count);
// The expected checksum as the utility decodes four identification bytes.
uint16_t decode_checksum(const uint8_t digits[4]);
// A deterministic image of 262144 bytes.
std::vector<uint8_t> sample_image();
std::string hex4(uint16_t value);

} // namespace fuzz
