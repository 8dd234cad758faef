// The upgrade sequence, the operator dialogue and the one exit procedure.
#pragma once

#include "../platform/platform.h"

namespace cdrw {

extern uint32_t readsize;
extern uint32_t transfersize;
extern const uint8_t* zov_cdrom_label;

[[noreturn]] void endproc();

// The utility's entry: the whole run. Never returns.
int main(int argc, char* argv[]);

} // namespace cdrw
