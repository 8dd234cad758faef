// The process entries' first step.
#pragma once

namespace host {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that the caller
// left closed, before anything else opens a file. False when that fails.
bool open_standard_descriptors();

} // namespace host
