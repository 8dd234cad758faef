// The command log of a pass-through program (--log FILE, -v on standard
// error): what a user whose upgrade failed can send along with the screen.
// Its head names the program's version, the system and each drive's
// identity; then one line per command, the same for every carrier:
//
//   +SECONDS | DRIVE | REACHED | PACKET | DIRECTION LENGTH | SYSTEM | moved N | SENSE | N ms
//
// and a last line that says how the run ended (packaging/man/cdrwflash-sg.1,
// DRIVE LIST AND COMMAND LOG, says what each field holds).
// Times come from the core's command clock, so a test's log is its drive's.
#pragma once

#include "ports/passthrough/carrier.h"

#include <cstdint>
#include <string>
#include <vector>

namespace passthrough {

// The status a run ends with when its --log FILE cannot be written: that
// of a file not read or not written.
constexpr int LOG_NOT_OPENED_STATUS = 5;

// Takes --log FILE and -v out of the arguments (argv[0] stays), for
// use_command_log. False when --log has no FILE.
bool take_log_options(std::vector<char *> &args);

// What the command line asked for: the log in `path` (empty: none), and
// with `verbose` its lines on standard error too.
void use_command_log(const std::string &path, bool verbose);

// Opens what the options asked for and writes the log's head; true when
// nothing was asked. After the carrier's start, which makes sure of the
// standard descriptors before anything is opened. FILE is not written when
// it is one of `arguments` (the firmware file), the program itself or no
// regular file: false, and the reason said on standard error when the log
// closes.
bool open_command_log(const Program &program, const std::vector<char *> &arguments);

// The file the commands are logged in; empty without --log.
const std::string &command_log_file();

// One command as it went: `at_ms` on the command clock when it was handed
// on, `lasted_ms` until its answer. Nothing without a log.
void log_command(const Command &command, const Answer &answer, uint64_t at_ms, uint64_t lasted_ms);

// The identity of the drive at `position` from the INQUIRY data it gave.
void log_drive(unsigned position, const uint8_t *inquiry, uint32_t length);

// Sense data in hex, then decoded by its format (fixed 0x70/0x71,
// descriptor 0x72/0x73): "none" for no bytes.
std::string sense_words(const uint8_t *sense, int length);

// Ends the log with how the run ended: "# end: status N", or the
// interruption (`interruption`, when not empty) that ends it; then closes
// it, once the console is done, and says why FILE was refused, if it was.
void close_command_log(int status, const std::string &interruption);

} // namespace passthrough
