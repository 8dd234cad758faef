// The link: everything the upgrade sequence needs from the way its packets
// reach the drives. The IDE link (link_ports.cpp, transport.cpp,
// discovery/discovery.cpp, over ide/) defines these with the task-file
// registers and the two channels' interrupts; a program whose system carries
// the packets another way (ports/passthrough/, SG_IO or SCSI pass-through)
// leaves that link out and defines every one of them itself. What follows
// holds for any link.
//
// The screen is the utility's: a link prints only where a function below
// says it may, through platform/platform.h, and never ends the program but
// through endproc.
#pragma once

#include "../shared/globals.h"

namespace cdrw {

// Once, before anything else touches the drives. Prints nothing.
void link_open();

// The line that starts discovery, what it searches: printed as it is, before
// find_drives.
const char *link_detection_line();

// Discovery: fills found_drive (discovery/discovery.h) in order, through
// inquire_drive, with the drives that answered INQUIRY, and returns their
// number, at most the table's four. It prints a "\nCheck ..." line for each
// place it searches (a channel, a device of the system) with what came of
// it, turns the busy indicator while it waits, and ends the last line.
int find_drives();

// Makes found_drive's position `drive_num` the drive the next packets go to,
// held for the upgrade as the system requires. 0 when that drive cannot be
// used: the link has printed why, and nothing it opened stays open.
int link_select(unsigned drive_num);

// Port mode, before its INQUIRY: the drive's channel is made to answer.
// Prints nothing.
void link_hook();

// Carries the packet com[] (PACKET_SIZE bytes) to the selected drive with the
// data phase cur_io_type and at most byte_count_save bytes of receive_mem;
// after a data-in command byte_count_save holds what arrived. 1 when the
// drive completed it without error; 0 otherwise, with errorcode the error
// register (the sense key in its upper four bits) where the drive gave one.
// The link chooses the time-out: a command that has not ended within it is a
// failure, never a wait without end; the last bank (com[PAGE_BANK] 0xFF)
// returns only once the drive has programmed its flash, so its time-out is
// the longest. Prints nothing but "Error in Configure !!" for a data phase
// it does not know, and the busy indicator while it waits.
int send_atapi_cmd();

// Before every bank: 0 when the run must stop here, after the link printed
// why (an interruption taken while the last bank was in flight); 1 otherwise.
int link_before_bank();

// After a failed command that ends the run: what the link knows of the
// failure beyond the error register, printed with cprintf; nothing when it
// knows no more.
void link_explain();

// In endproc: everything link_open, link_select and the commands changed is
// put back, every drive closed. May be called more than once. Prints nothing.
void link_close();

// The clock the elapsed time of a download is read from, in seconds.
float link_seconds();

} // namespace cdrw
