#include "fuzz/harness/run.h"

#include "tests/support/logic_reset.h"

#include "control/sequence.h"
#include "emupc/machine.h"
#include "fuzz/harness/planned_drive.h"
#include "platform/host/host_console_setup.h"
#include "platform/host/host_machine.h"

#include <malloc.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fuzz {

namespace {

std::jmp_buf exit_point;
int exit_status = 0;

[[noreturn]] void catch_exit(int status) {
    exit_status = status;
    std::longjmp(exit_point, 1);
}

constexpr const char *kSuccessRow = "New firmware upgrade successfully.";

// A snapshot of what the utility must leave as it found it.
struct InterruptState {
    std::array<emupc::Handler, emupc::kVectorCount> vectors{};
    uint8_t master_mask = 0;
    uint8_t slave_mask = 0;

    static InterruptState of(emupc::Machine &machine) {
        InterruptState state;
        for (int v = 0; v < emupc::kVectorCount; ++v)
            state.vectors[static_cast<size_t>(v)] = machine.vector(v);
        state.master_mask = machine.pic().master().imr();
        state.slave_mask = machine.pic().slave().imr();
        return state;
    }
};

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

// The utility's exit jumps back here. The jump crosses only this frame, so no
// local of the caller can be left stale by it.
void run_main(int argc, char **argv) {
    if (setjmp(exit_point) == 0) {
        cdrw::main(argc, argv);
        broken_promise(3, "main returned instead of ending the program");
    }
}

uint32_t count_rows(const std::string &transcript, const std::string &row) {
    uint32_t count = 0;
    size_t start = 0;
    while (start < transcript.size()) {
        size_t end = transcript.find('\n', start);
        if (end == std::string::npos)
            end = transcript.size();
        if (transcript.compare(start, end - start, row) == 0)
            ++count;
        start = end + 1;
    }
    return count;
}

// Only the bank search's read failure ends with -1; its message is the same
// as a bank read's, which comes after the download has begun.
void check_exit_status(const RunResult &result) {
    const bool search_failed = result.transcript.find("Read file error\n") != std::string::npos &&
                               result.transcript.find("downloading firmware") == std::string::npos;
    const int prescribed = search_failed ? -1 : 0;
    if (result.status != prescribed)
        broken_promise(9, "exit status " + std::to_string(result.status) + ", the run's end asks " +
                              std::to_string(prescribed) + ":\n" + result.transcript);
}

} // namespace

RunResult run_utility(RunSetup &setup, Script &drives) {
    // Buffers of a few hundred kilobytes come and go with every run: kept in
    // the heap rather than mapped afresh, they cost no page faults.
    static const bool heap_kept = [] {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        return true;
    }();
    (void)heap_kept;
    cdrwtest::reset_logic_globals();

    auto owned = std::make_unique<emupc::Machine>(setup.machine);
    emupc::Machine &machine = *owned;
    host::install_machine(std::move(owned));
    auto activity = std::make_unique<Activity>(machine.clock());
    UpgradeLog upgrades;
    for (int position = 0; position < 4; ++position) {
        if (!setup.hostile[static_cast<size_t>(position)])
            continue;
        const int channel = position / 2;
        const int other = 1 - channel;
        const int other_irq = other == 0 ? emupc::kPrimaryIrq : emupc::kSecondaryIrq;
        HostileDrive::Links links{
            {drives, *activity, setup.image, upgrades}, [&machine, other, other_irq] {
                machine.pic().set_irq(other_irq, true);
                machine.pic().set_irq(other_irq, machine.channel(other).intrq());
            }};
        machine.channel(channel).attach(
            position % 2,
            std::make_unique<HostileDrive>(machine.clock(), links,
                                           setup.identities[static_cast<size_t>(position)],
                                           setup.manners[static_cast<size_t>(position)]));
    }
    std::array<const PlannedDrive *, 4> planned{};
    for (size_t position = 0; position < 4; ++position) {
        if (!setup.planned[position])
            continue;
        auto drive = std::make_unique<PlannedDrive>(
            machine.clock(), PlannedDrive::Links{drives, *activity, setup.image, upgrades},
            *setup.planned[position]);
        planned[position] = drive.get();
        machine.channel(static_cast<int>(position / 2))
            .attach(static_cast<int>(position % 2), std::move(drive));
    }
    const InterruptState found = InterruptState::of(machine);
    // For a look at the port accesses of one input: CDRW_FUZZ_TRACE=FILE.
    if (const char *trace = std::getenv("CDRW_FUZZ_TRACE"))
        machine.trace().open_file(trace);
    machine.trace().keep_in_memory(setup.trace_in_memory);

    char *transcript_buffer = nullptr;
    size_t transcript_size = 0;
    std::FILE *transcript = open_memstream(&transcript_buffer, &transcript_size);
    std::FILE *input =
        setup.answers.empty() ? nullptr : fmemopen(setup.answers.data(), setup.answers.size(), "r");
    host::ConsoleSetup console;
    console.output = transcript;
    console.input = input;
    host::console_start(console);
    install_files(&setup.files);
    host::set_exit_handler(catch_exit);

    std::vector<std::vector<char>> words;
    for (const std::string &arg : setup.args)
        words.emplace_back(arg.c_str(), arg.c_str() + arg.size() + 1);
    std::vector<char *> argv;
    for (std::vector<char> &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    run_main(static_cast<int>(words.size()), argv.data());

    RunResult result;
    result.status = exit_status;
    const InterruptState left = InterruptState::of(machine);
    host::set_exit_handler(nullptr);
    install_files(nullptr);
    host::console_start(host::ConsoleSetup{});
    if (input != nullptr)
        std::fclose(input);
    std::fclose(transcript);
    result.transcript.assign(transcript_buffer, transcript_size);
    std::free(transcript_buffer);
    for (size_t position = 0; position < 4; ++position) {
        if (planned[position] != nullptr)
            result.planned_flash[position] = planned[position]->flash().bytes();
    }
    result.upgrades = upgrades;
    result.drive_events = activity->events();
    result.emulated = machine.now();
    result.successes = count_rows(result.transcript, kSuccessRow);
    // For a look at one input: CDRW_FUZZ_SHOW=1 fuzz_TARGET FILE.
    if (std::getenv("CDRW_FUZZ_SHOW") != nullptr)
        std::fprintf(stderr, "%s--- exit status %d, %.6f s emulated, %llu drive events\n",
                     result.transcript.c_str(), result.status,
                     static_cast<double>(result.emulated) / 1e6,
                     static_cast<unsigned long long>(result.drive_events));

    check_left_as_found(found, left);
    check_exit_status(result);
    if (setup.files.log().open_handles != 0)
        broken_promise(3, "the image file was left open");
    // A drive may program what it did not receive whole; the host must then
    // not report success, and may report failure.
    if (result.successes > upgrades.flash_commits && upgrades.wrong_commits > 0)
        broken_promise(6, "an upgrade reported successful left the flash not the image: " +
                              upgrades.first_wrong + "\n" + result.transcript);
    if (result.successes > upgrades.flash_commits)
        broken_promise(5, std::to_string(result.successes) + " upgrades reported successful, " +
                              std::to_string(upgrades.flash_commits) + " completed:\n" +
                              result.transcript);
    if (upgrades.flash_commits > result.successes)
        broken_promise(4, std::to_string(upgrades.flash_commits) + " flashes changed, " +
                              std::to_string(result.successes) +
                              " upgrades reported successful:\n" + result.transcript);

    if (setup.expect_upgrades && !drives.perturbed() &&
        (result.successes != *setup.expect_upgrades || result.status != 0))
        broken_promise(7, "sound drives and image, " + std::to_string(*setup.expect_upgrades) +
                              " upgrades due, " + std::to_string(result.successes) +
                              " reported, exit status " + std::to_string(result.status) + ":\n" +
                              result.transcript);

    activity.reset();
    host::install_machine(nullptr);
    return result;
}

} // namespace fuzz
