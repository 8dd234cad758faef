// The back end's state, shared by its files.
#pragma once

#include "ports/linux/sg_backend.h"

#include <csignal>
#include <string>

namespace sg {

constexpr unsigned MAX_DRIVES = 4; // the entries of found_drive

struct Drive {
    std::string node;    // what SG_IO is sent to: /dev/sgN or /dev/srN
    std::string generic; // the drive's SCSI generic node /dev/sgN; empty if none
    std::string block;   // the drive's block device /dev/srN; empty if none
    int fd = -1;
    int hold_fd = -1; // the drive's other node, held open exclusively
    bool writable = false;
};

struct State {
    std::unique_ptr<PassThrough> pass_through;
    Places places;
    Drive drives[MAX_DRIVES];
    unsigned drive_count = 0;
    int current = -1;
    // What the last failed command showed beyond the error register.
    std::string failure;
    // The bank the drive refused with sense data, -1 for none.
    int refused_bank = -1;
};

State &state();

// The signal taken and not yet acted on, 0 for none.
extern volatile std::sig_atomic_t pending_signal;
// Set once the notice that the upgrade must not be interrupted is shown.
extern bool notice_shown;

// Ends the run for a pending signal, if there is one, with a line that says
// so. Only where stopping leaves the drive as it was.
void act_on_signal();
// Shows, once, that a signal came while a bank is in flight.
void show_notice();

// Puts the cursor at the start of the row below the busy indicator and the
// notice, for a line that ends the run.
void leave_indicator_rows();

// The first line of a small file: a sysfs attribute, a process's name.
std::string first_line(const std::string &path);

void close_drives();
void name_device(const std::string &path);
std::string signal_name(int signal);

} // namespace sg
