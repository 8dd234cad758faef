// The state of the pass-through core, one object its files and the carriers
// share, beside the two flags a signal handler or a console control thread
// writes; the core's entry and the steps of the run it owns.
#pragma once

#include "ports/passthrough/carrier.h"
#include "ports/passthrough/exit_status.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace passthrough {

// Time-outs of one command. The last bank returns only after the drive has
// programmed its flash.
constexpr unsigned LAST_BANK_TIME_OUT_MS = 120000;
constexpr unsigned COMMAND_TIME_OUT_MS = 30000;

// How often the busy indicator turns while a command is in flight.
constexpr int INDICATOR_PERIOD_MS = 250;

// The clock a command's duration is measured on, in milliseconds; tests put
// their drive's own time here.
using MillisecondClock = uint64_t (*)();
uint64_t steady_milliseconds();

// The dry run's options and copies of drives (dry_run.cpp).
struct DryRun;

struct Core {
    ~Core();
    // What the last failed command showed beyond the error register.
    std::string failure;
    // The bank the drive refused with sense data, -1 for none.
    int refused_bank = -1;
    uint8_t refused_asc = 0; // its additional sense code
    // The found_drive positions the system's drives stand at, and the one
    // the next command goes to (-1: none).
    unsigned drive_count = 0;
    int current_drive = -1;
    // The row the notice stands on, once shown.
    int notice_row = 0;
    MillisecondClock command_clock = steady_milliseconds;
    // The program that runs, and the path it was started from (the image
    // inside it, which a dry run's copy never overwrites).
    const Program *program = nullptr;
    std::string own_path;
    // Made by the dry run's options; null before them.
    std::unique_ptr<DryRun> dry_run;
    // The firmware file as the command line gave it, whole; the own path
    // when the image is inside.
    std::string firmware;
    // --yes: the question before the first bank is answered for the user.
    bool assume_yes = false;
    // The status the run ends with if it ends now (exit_status), moved on
    // as the run passes its steps; the drives whose last bank was taken.
    int ending = exit_status::FILE_FAILED;
    unsigned upgraded = 0;
    // Banks begun since the drive was chosen.
    unsigned banks_begun = 0;
    // The drive went away during a bank: the bank it went away at, -1 for
    // none.
    int gone_at_bank = -1;
    // Where the end of the run goes instead of std::exit, once the drives
    // are closed: a harness that runs the program in its own process. It
    // must not return.
    void (*end_of_run)(int status) = nullptr;
};
extern Core core;

// Written by a signal handler (cdrwflash-sg) or by the console control
// handler's own thread (cdrwflash-win) and read by the run; both must be
// safe in a signal handler, so lock-free.
// The interruption taken and not yet acted on, 0 for none.
extern std::atomic<int> pending_interruption;
// Set once the notice that the upgrade must not be interrupted is shown;
// a test's drive waits for it on the carrier's thread.
extern std::atomic<bool> notice_shown;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the flags a signal handler writes must be lock-free");

// Takes an interruption (from a signal or console handler): the first one
// is kept until the run acts on it.
void take_interruption(int interruption);

// Ends the run for a pending interruption, if there is one, with a line
// that says so. Only where stopping leaves the drive as it was.
void act_on_interruption();
// Shows, once, that an interruption came while a bank is in flight.
void show_notice();
// Puts the cursor at the start of the row below the busy indicator and the
// notice, for a line that ends the run.
void leave_indicator_rows();

// The question before the first bank: the drive at `position`, the image
// and "Upgrade? (y/n)". True for y or yes (or --yes); otherwise the screen
// says that nothing was sent.
bool ask_before_upgrade(unsigned position);

// Port mode: the drive the carrier's take_drive listed, asked for INQUIRY
// and judged by the listing rule before anything else; false when it may
// not be upgraded (the screen says why, the ending says how).
bool check_named_drive();

// Whether found_drive's entry is a model the drive list offers.
bool is_offered(unsigned entry);

// Prints a line of the program's own (printf's format), broken at spaces
// where a word would pass the screen's edge.
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Closes every drive.
void close_drives();

// Before the run: no drive, no failure, nothing pending.
void reset();

// The end of every run, with a status of exit_status: the console
// finished, the dry run's closing lines, the drives closed.
[[noreturn]] void end_run(int status);

// The whole program after the process entry: the dry run's options and
// --version, then `start` (the carrier's system behind it, its signals or
// console events, the console; null when a test did that), the usage, port
// mode's drive, and the upgrade. Returns only a version shown before `start`
// or `start`'s failure; everything else ends through platform::exit.
int run(const Program &program, int argc, char *argv[], int (*start)() = nullptr);

} // namespace passthrough
