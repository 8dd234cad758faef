// The back end's state, shared by its files.
#pragma once

#include "ports/linux/sg_backend.h"
#include "ports/passthrough/carrier.h"

#include <string>
#include <vector>

namespace sg {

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
    std::vector<Drive> listed; // what sysfs showed, for discovery
    Drive drives[passthrough::MAX_DRIVES];
};

State &state();

// The first line of a small file: a sysfs attribute, a process's name.
std::string first_line(const std::string &path);

// Port mode's drive; false, said on the screen, when sysfs cannot pair the
// node with the drive's generic or block device.
bool name_device(const std::string &path);

// The running kernel, as uname names it, for the command log.
std::string system_words();

} // namespace sg
