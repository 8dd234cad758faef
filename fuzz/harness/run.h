// One whole run of the utility in-process: built (a fresh emulated PC with
// hostile drives at the positions asked for, or emulated drives with faults
// from the input; its files in memory, its standard input from a string),
// run from main to its exit, then judged on the promises (judge.h).
#pragma once

#include "emupc/config.h"
#include "fuzz/harness/hostile_traits.h"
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
    std::array<DriveManner, 4> manners{};
    // Positions with the emulated CD-RW drive, its fault plan drawn from
    // the script (planned_drive.h).
    std::array<std::optional<emupc::CdrwIdentity>, 4> planned{};
    ImageFacts image;
    // Drives, masks and image are sound: a run whose drives answered soundly
    // throughout must complete this many upgrades (promise 7).
    std::optional<unsigned> expect_upgrades;
    // A trace moves every data word on its own (emupc::Machine::insw).
    bool trace_in_memory = false;
    // The drives are the machine's own, as a machine file describes them:
    // nothing watches their events or their flash, so only the promises of
    // the run's end are checked (3 and 9); a run that does not end is
    // libFuzzer's time-out.
    bool machine_drives = false;
};

struct RunResult {
    int status = 0;
    std::string transcript;
    uint32_t successes = 0; // rows "New firmware upgrade successfully."
    UpgradeLog upgrades;
    uint64_t drive_events = 0;
    emupc::Micros emulated = 0;
    // What the flash of each planned drive holds at the end; empty elsewhere.
    std::array<std::vector<uint8_t>, 4> planned_flash;
};

// Runs the utility to its end and checks promises 2 to 9 (1 is the
// sanitizers'); a broken promise aborts.
RunResult run_utility(RunSetup &setup, Script &drives);

} // namespace fuzz
