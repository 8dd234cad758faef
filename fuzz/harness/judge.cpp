/*
 * Judges a finished run by comparing snapshots of the interrupt state, the transcript, the exit
 * status and the drives' upgrade log. InterruptState::of takes a snapshot, and judge_run is handed
 * one for before the run and one for after it. The checks go from what holds for every run to what
 * needs the harness's own drives, and each mismatch goes to broken_promise with its promise
 * number.
 */
#include "fuzz/harness/judge.h"

#include "fuzz/harness/promises.h"

#include <string>

namespace fuzz {

namespace {

void check_left_as_found(const InterruptState &before, const InterruptState &after) {
    for (int v = 0; v < emupc::kVectorCount; ++v) {
        if (before.vectors[static_cast<size_t>(v)] != after.vectors[static_cast<size_t>(v)])
            broken_promise(3, "vector " + std::to_string(v) + " changed at the end of the run");
    }
    if (before.master_mask != after.master_mask || before.slave_mask != after.slave_mask)
        broken_promise(3, "masks " + std::to_string(before.master_mask) + "/" +
                              std::to_string(before.slave_mask) + " found, " +
                              std::to_string(after.master_mask) + "/" +
                              std::to_string(after.slave_mask) + " left");
}

// Only the bank search's read failure ends with -1; its message is the same
// as a bank read's, which comes after the download has begun.
void check_exit_status(const RunResult &result) {
    // The message alone does not tell which read failed. If "downloading firmware" is also in the
    // transcript, a bank read failed, and the status due is 0.
    const bool search_failed = result.transcript.find("Read file error\n") != std::string::npos &&
                               result.transcript.find("downloading firmware") == std::string::npos;
    const int prescribed = search_failed ? -1 : 0;
    if (result.status != prescribed)
        broken_promise(9, "exit status " + std::to_string(result.status) + ", the run's end asks " +
                              std::to_string(prescribed) + ":\n" + result.transcript);
}

// The successes reported against the programmings the drives saw the host
// learn of. A drive may program what it did not receive whole; the host must
// then not report success, and may report failure.
void check_successes(const RunResult &result) {
    const UpgradeLog &upgrades = result.upgrades;
    // Must come before the plain count below, which would report the same run as promise 5. With 2
    // successes and 1 good commit, one wrong commit makes it promise 6, and none makes it promise
    // 5.
    if (result.successes > upgrades.flash_commits && upgrades.wrong_commits > 0)
        broken_promise(6, "an upgrade reported successful left the flash not the image: " +
                              upgrades.first_wrong + "\n" + result.transcript);
    if (result.successes > upgrades.flash_commits)
        broken_promise(5, std::to_string(result.successes) + " upgrades reported successful, " +
                              std::to_string(upgrades.flash_commits) + " completed:\n" +
                              result.transcript);
    // The opposite case: 2 commits and 1 success mean that a flash was changed without the user
    // being told.
    if (upgrades.flash_commits > result.successes)
        broken_promise(4, std::to_string(upgrades.flash_commits) + " flashes changed, " +
                              std::to_string(result.successes) +
                              " upgrades reported successful:\n" + result.transcript);
}

} // namespace

InterruptState InterruptState::of(emupc::Machine &machine) {
    InterruptState state;
    for (int v = 0; v < emupc::kVectorCount; ++v)
        state.vectors[static_cast<size_t>(v)] = machine.vector(v);
    state.master_mask = machine.pic().master().imr();
    state.slave_mask = machine.pic().slave().imr();
    return state;
}

void judge_run(const RunSetup &setup, const Script &drives, const RunResult &result,
               const InterruptState &found, const InterruptState &left) {
    check_left_as_found(found, left);
    check_exit_status(result);
    // The files belong to the harness whichever drives are used, so this check stands ahead of the
    // return for the machine's own drives.
    if (setup.files.log().open_handles != 0)
        broken_promise(3, "the image file was left open");
    // The checks below compare against the upgrade log and the expected count, which do not apply
    // to a run on the drives of a loaded machine description.
    if (setup.machine_drives)
        return;
    check_successes(result);
    // Applies only when a number of upgrades is expected and the script perturbed nothing; a
    // perturbed run may fail, and the checks above still bind it. The exit status must be 0 as
    // well as the count right.
    if (setup.expect_upgrades && !drives.perturbed() &&
        (result.successes != *setup.expect_upgrades || result.status != 0))
        broken_promise(7, "sound drives and image, " + std::to_string(*setup.expect_upgrades) +
                              " upgrades due, " + std::to_string(result.successes) +
                              " reported, exit status " + std::to_string(result.status) + ":\n" +
                              result.transcript);
}

} // namespace fuzz
