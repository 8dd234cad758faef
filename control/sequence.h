// The upgrade sequence, the operator dialogue and the one exit procedure.
#pragma once

#include "../platform/platform.h"

namespace cdrw {

// The run's choice of drives: set by the detection or by port mode.
extern int total_drives_found;
extern int upgrade_drives; // listed drives; 1 in port mode
extern int driveid;        // index in found_drive of the drive to upgrade

extern uint32_t readsize;
extern uint32_t transfersize;
extern const uint8_t *zov_cdrom_label;

// Finds the drives and lists those that may be upgraded; ends the run when
// there is none.
void detect_and_list();
// One pass of the dialogue: choice, compatibility, download.
void dialogue_pass();
[[noreturn]] void endproc();

// The utility's entry: the whole run. Never returns.
int main(int argc, char *argv[]);

} // namespace cdrw
