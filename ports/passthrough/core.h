// The state of the pass-through core that its files and the carriers share:
// the failure text of the last command, the interruption held back, the
// command clock.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

namespace passthrough {

// Time-outs of one command. The last bank returns only after the drive has
// programmed its flash.
constexpr unsigned LAST_BANK_TIME_OUT_MS = 120000;
constexpr unsigned COMMAND_TIME_OUT_MS = 30000;

// How often the busy indicator turns while a command is in flight.
constexpr int INDICATOR_PERIOD_MS = 250;

// What the last failed command showed beyond the error register.
extern std::string failure;
// The bank the drive refused with sense data, -1 for none.
extern int refused_bank;

// The found_drive positions the system's drives stand at, and the one the
// next command goes to (-1: none).
extern unsigned drive_count;
extern int current_drive;
// Closes every drive.
void close_drives();

// The interruption taken and not yet acted on, 0 for none; set by a signal
// handler or a console control handler.
extern volatile std::sig_atomic_t pending_interruption;
// Set once the notice that the upgrade must not be interrupted is shown.
extern volatile bool notice_shown;

// Ends the run for a pending interruption, if there is one, with a line
// that says so. Only where stopping leaves the drive as it was.
void act_on_interruption();
// Shows, once, that an interruption came while a bank is in flight.
void show_notice();
// Puts the cursor at the start of the row below the busy indicator and the
// notice, for a line that ends the run.
void leave_indicator_rows();

// The clock a command's duration is measured on, in milliseconds; tests put
// their drive's own time here.
using MillisecondClock = uint64_t (*)();
extern MillisecondClock command_clock;
uint64_t steady_milliseconds();

// The command line's words for the usage text.
bool is_help(const char *argument);

// What a program's usage says of its first argument, which names the drive.
struct Usage {
    const char *options;         // the options before it, as "[--x] ", or ""
    const char *argument;        // its name
    const char *lines[2];        // what it is, and what happens without it
    const char *file;            // what the second one is
    const char *option_lines[3]; // what the options do, unused ones null
    const char *advice;          // a last line, or null
};
[[noreturn]] void show_usage(const char *program, const Usage &usage);

// Before the run: no drive, no failure.
void reset();

// At the end of the run: the console finished, then `finish` (the carrier's
// own end, which says whether its output was kept; null for none), the
// drives closed. The status to exit with: a run that would end with 0 but
// lost output ends with host::OUTPUT_LOST_STATUS.
int finish_run(int status, bool (*finish)() = nullptr);

} // namespace passthrough
