// How a pass-through program's run ends, as its exit status: one table that
// the help, the manual pages, the command log and the fuzz targets read.
// A dry run ends with the status the real run would have ended with.
#pragma once

namespace passthrough::exit_status {

constexpr int UPGRADED = 0;       // every drive chosen took the new firmware
constexpr int UPGRADE_FAILED = 1; // a bank refused or unanswered: the drive may be half done
constexpr int USAGE = 2;          // the command line does not fit
constexpr int IMAGE_REFUSED = 3;  // the image does not fit the drive: revision, checksum, sample
constexpr int NO_DRIVE = 4;       // no drive to upgrade: none found, in use, not permitted
constexpr int FILE_FAILED = 5;    // a file not read (the firmware) or not written (--save)
constexpr int DECLINED = 6;       // the question answered no, or not at all
// The drive went away during the download (unplugged, its bus gone); its
// line says whether it may still be programming its flash.
constexpr int DRIVE_GONE = 7;
// An interruption (a signal, Ctrl-C, the window closed) ends the run as the
// system ends a program it interrupts: on Linux by the signal itself, which
// a shell shows as 128 + its number (130 for SIGINT); on Windows with
// STATUS_CONTROL_C_EXIT.
constexpr int INTERRUPTED = 130;
constexpr unsigned INTERRUPTED_ON_WINDOWS = 0xC000013AU;

struct Row {
    const char *status;
    const char *meaning;
};

// The help's table, in the order of the statuses.
constexpr Row TABLE[] = {
    {"0", "every drive chosen was upgraded (a dry run: would have been)"},
    {"1", "the upgrade failed: a bank was refused or not answered"},
    {"2", "the command line does not fit (an unknown option, too many words)"},
    {"3", "the image was refused: its revision, its checksum, or the sample"},
    {"4", "no drive to upgrade: none found, none fitting, in use, not permitted"},
    {"5", "a file could not be read or written"},
    {"6", "the question was not answered y or yes"},
    {"7", "the drive went away during the download"},
    {"130", "interrupted (Linux: 128 + the signal; Windows: 0xC000013A)"},
};

} // namespace passthrough::exit_status
