// The back end's state, shared by its files.
#pragma once

#include "ports/passthrough/carrier.h"
#include "sg_backend.h"

#include <string>
#include <vector>

namespace sg {

struct Drive {
    std::string node;  // what SG_IO is sent to: /dev/sgN or /dev/srN
    std::string block; // the drive's block device /dev/srN; empty if none
    int fd = -1;
    int hold_fd = -1; // the block device, held open exclusively
    bool writable = false;
};

struct State {
    std::unique_ptr<PassThrough> pass_through;
    Places places;
    std::vector<Drive> listed; // what sysfs showed, for discovery
    Drive drives[passthrough::MAX_DRIVES];
};

State &state();

void name_device(const std::string &path);

} // namespace sg
