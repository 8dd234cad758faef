// How the upgrade sequence reaches the drives below the command catalogue.
// On the IDE ports (link_ports.cpp) these are the channel and interrupt steps
// of the conversation, in the order they have always come; a back end that
// carries packets another way (the Linux SCSI pass-through) links its own.
#pragma once

#include "../platform/platform.h"

namespace cdrw {

// Once, before anything else touches the drives.
void link_open();
// Makes found_drive's position `drive_num` the drive the next packets go to.
// 0 when that drive cannot be used; the back end has said why.
int link_select(unsigned drive_num);
// Port mode, before its INQUIRY: the drive's channel is made to answer.
void link_hook();
// Before every bank: 0 when the run must stop here; the back end has said why.
int link_before_bank();
// After a failed command that ends the run: what the back end knows of the
// failure beyond the error register, written to the console.
void link_explain();
// In endproc: everything link_open and link_select changed is put back.
void link_close();
// The clock the elapsed time of a download is read from, in seconds.
float link_seconds();
// The line that starts discovery: what it searches.
const char *link_detection_line();

} // namespace cdrw
