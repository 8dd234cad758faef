// A drive held for the whole upgrade: its SCSI generic node and its block
// device, paired through sysfs and opened exclusively, so that neither the
// block layer's polling nor another program reaches the drive between two
// banks.
#pragma once

#include "ports/linux/sg_state.h"

#include <string>

namespace sg {

// The block device (/dev/srN) of a SCSI generic device named sgN; empty if
// it has none.
std::string block_of_generic(const std::string &generic_name);

// The drive behind a device node named on the command line, with both its
// nodes where sysfs pairs them: srN and sgN by their names, a node of any
// other name by its device number.
Drive drive_of_node(const std::string &path);

// Whether sysfs paired the drive's node with its generic or block device.
bool is_paired(const Drive &drive);
// The refusal of a node that is not paired: the hold could not keep the
// drive's other nodes out.
void say_unpaired(const std::string &path);

// Opens the drive's nodes for the upgrade: its generic node O_EXCL
// read-write, which keeps every other program from opening it, and its block
// device O_EXCL read-write, which the kernel refuses while the drive is
// mounted or held and which stops the block layer's polling. 0 when the
// drive cannot be held; the screen says why, and nothing stays open.
int hold_drive(Drive &drive);

// Who may open the device at `path`: what to do when the open was refused.
std::string permission_hint(const std::string &path);

// Closes what hold_drive opened.
void release_drive(Drive &drive);

} // namespace sg
