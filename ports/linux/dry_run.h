// The dry run's gate where cdrwflash-sg hands a command to SG_IO.
#pragma once

#include "ports/linux/sg_backend.h"

#include <memory>

namespace sg {

// A link that carries INQUIRY and MODE SENSE (10) to `drives` and refuses
// every other packet, or one with data out, with EPERM before it gets there.
std::unique_ptr<PassThrough> inquiry_only(std::unique_ptr<PassThrough> drives);

} // namespace sg
