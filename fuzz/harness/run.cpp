#include "fuzz/harness/run.h"

#include "tests/support/logic_reset.h"

#include "control/sequence.h"
#include "emupc/machine.h"
#include "fuzz/harness/hostile_drive.h"
#include "fuzz/harness/judge.h"
#include "fuzz/harness/planned_drive.h"
#include "ports/host/machine.h"
#include "ports/hosted/terminal_console_setup.h"

#include <malloc.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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

// Buffers of a few hundred kilobytes come and go with every run: kept in the
// heap rather than mapped afresh, they cost no page faults.
void keep_heap() {
    static const bool kept = [] {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        return true;
    }();
    (void)kept;
}

// The emulated PC of one run with the drives the setup asks for, installed
// for the host platform while it lives; what the drives see is logged here.
class RunMachine {
  public:
    RunMachine(RunSetup &setup, Script &drives);
    ~RunMachine() {
        activity_.reset(); // its watchdog runs on the machine's clock
        host::install_machine(nullptr);
    }
    RunMachine(const RunMachine &) = delete;
    RunMachine &operator=(const RunMachine &) = delete;

    emupc::Machine &machine() { return machine_; }
    const InterruptState &found() const { return found_; }
    const Activity &activity() const { return *activity_; }
    const UpgradeLog &upgrades() const { return upgrades_; }
    // What the flash of each planned drive holds; empty elsewhere.
    std::array<std::vector<uint8_t>, 4> planned_flash() const;

  private:
    static emupc::Machine &install(const emupc::MachineConfig &config);
    void attach_hostile(size_t position, const RunSetup &setup, Script &drives);
    void attach_planned(size_t position, const RunSetup &setup, Script &drives);

    emupc::Machine &machine_;
    std::unique_ptr<Activity> activity_;
    UpgradeLog upgrades_;
    std::array<const PlannedDrive *, 4> planned_{};
    InterruptState found_;
};

emupc::Machine &RunMachine::install(const emupc::MachineConfig &config) {
    auto owned = std::make_unique<emupc::Machine>(config);
    emupc::Machine &machine = *owned;
    host::install_machine(std::move(owned));
    return machine;
}

RunMachine::RunMachine(RunSetup &setup, Script &drives)
    : machine_(install(setup.machine)),
      activity_(std::make_unique<Activity>(machine_.clock(), !setup.machine_drives)) {
    for (size_t position = 0; position < 4; ++position) {
        if (setup.hostile[position])
            attach_hostile(position, setup, drives);
    }
    for (size_t position = 0; position < 4; ++position) {
        if (setup.planned[position])
            attach_planned(position, setup, drives);
    }
    found_ = InterruptState::of(machine_);
    // For a look at the port accesses of one input: CDRW_FUZZ_TRACE=FILE.
    if (const char *trace = std::getenv("CDRW_FUZZ_TRACE"))
        machine_.trace().open_file(trace);
    machine_.trace().keep_in_memory(setup.trace_in_memory);
}

void RunMachine::attach_hostile(size_t position, const RunSetup &setup, Script &drives) {
    const int channel = static_cast<int>(position / 2);
    const int other = 1 - channel;
    const int other_irq = other == 0 ? emupc::kPrimaryIrq : emupc::kSecondaryIrq;
    emupc::Machine *machine = &machine_;
    HostileDrive::Links links{
        {drives, *activity_, setup.image, upgrades_}, [machine, other, other_irq] {
            machine->pic().set_irq(other_irq, true);
            machine->pic().set_irq(other_irq, machine->channel(other).intrq());
        }};
    machine_.channel(channel).attach(static_cast<int>(position % 2),
                                     std::make_unique<HostileDrive>(machine_.clock(), links,
                                                                    setup.identities[position],
                                                                    setup.manners[position]));
}

void RunMachine::attach_planned(size_t position, const RunSetup &setup, Script &drives) {
    auto drive = std::make_unique<PlannedDrive>(
        machine_.clock(), PlannedDrive::Links{drives, *activity_, setup.image, upgrades_},
        *setup.planned[position]);
    planned_[position] = drive.get();
    machine_.channel(static_cast<int>(position / 2))
        .attach(static_cast<int>(position % 2), std::move(drive));
}

std::array<std::vector<uint8_t>, 4> RunMachine::planned_flash() const {
    std::array<std::vector<uint8_t>, 4> flash;
    for (size_t position = 0; position < 4; ++position) {
        if (planned_[position] != nullptr)
            flash[position] = planned_[position]->flash().bytes();
    }
    return flash;
}

// The process around the utility for one run: the answers as its standard
// input, its output kept as the transcript, its files in memory and its exit
// caught, until end() puts the host's back.
class UtilityProcess {
  public:
    explicit UtilityProcess(RunSetup &setup);
    ~UtilityProcess() { end(); }
    UtilityProcess(const UtilityProcess &) = delete;
    UtilityProcess &operator=(const UtilityProcess &) = delete;

    // What the utility printed; the process is over.
    std::string end();

  private:
    char *buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE *output_ = nullptr;
    std::FILE *input_ = nullptr;
};

UtilityProcess::UtilityProcess(RunSetup &setup) {
    output_ = open_memstream(&buffer_, &size_);
    input_ =
        setup.answers.empty() ? nullptr : fmemopen(setup.answers.data(), setup.answers.size(), "r");
    host::ConsoleSetup console;
    console.output = output_;
    console.input = input_;
    host::console_start(console);
    install_files(&setup.files);
    host::set_exit_handler(catch_exit);
}

std::string UtilityProcess::end() {
    if (output_ == nullptr)
        return "";
    host::set_exit_handler(nullptr);
    install_files(nullptr);
    host::console_start(host::ConsoleSetup{});
    if (input_ != nullptr)
        std::fclose(input_);
    std::fclose(output_);
    output_ = nullptr;
    std::string transcript(buffer_, size_);
    std::free(buffer_);
    return transcript;
}

// The command line as main receives it, owned here.
class Arguments {
  public:
    explicit Arguments(const std::vector<std::string> &args) {
        for (const std::string &arg : args)
            words_.emplace_back(arg.c_str(), arg.c_str() + arg.size() + 1);
        for (std::vector<char> &word : words_)
            argv_.push_back(word.data());
        argv_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words_.size()); }
    char **argv() { return argv_.data(); }

  private:
    std::vector<std::vector<char>> words_;
    std::vector<char *> argv_;
};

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

// The utility from main to its exit on the machine built for it; `left` is
// the interrupt state it ended with.
RunResult run(RunSetup &setup, RunMachine &rig, InterruptState &left) {
    UtilityProcess process(setup);
    Arguments args(setup.args);
    run_main(args.argc(), args.argv());
    RunResult result;
    result.status = exit_status;
    left = InterruptState::of(rig.machine());
    result.transcript = process.end();
    result.planned_flash = rig.planned_flash();
    result.upgrades = rig.upgrades();
    result.drive_events = rig.activity().events();
    result.emulated = rig.machine().now();
    result.successes = count_rows(result.transcript, kSuccessRow);
    return result;
}

// For a look at one input: CDRW_FUZZ_SHOW=1 fuzz_TARGET FILE.
void show(const RunResult &result) {
    const UpgradeLog &upgrades = result.upgrades;
    std::fprintf(stderr,
                 "%s--- exit status %d, %.6f s emulated, %llu drive events, %u programmings, "
                 "%u commits\n",
                 result.transcript.c_str(), result.status,
                 static_cast<double>(result.emulated) / 1e6,
                 static_cast<unsigned long long>(result.drive_events), upgrades.programmings,
                 upgrades.flash_commits + upgrades.wrong_commits);
}

} // namespace

RunResult run_utility(RunSetup &setup, Script &drives) {
    keep_heap();
    cdrwtest::reset_logic_globals();
    RunMachine rig(setup, drives);
    InterruptState left;
    RunResult result = run(setup, rig, left);
    if (std::getenv("CDRW_FUZZ_SHOW") != nullptr)
        show(result);
    judge_run(setup, drives, result, rig.found(), left);
    return result;
}

} // namespace fuzz
