// The drives on the IDE ports: the channel's port variables and drive select,
// the capture of its interrupt and the controllers' masks.
#include "link.h"

#include "../ide/irq.h"
#include "../ide/taskfile.h"

namespace cdrw {

void link_open() {
    save_org_mask();
}

int link_select(unsigned drive_num) {
    set_all_port_value(search_var[drive_num].ps_port);
    drive_sel = static_cast<uint8_t>(search_var[drive_num].ms_port);
    return 1;
}

void link_hook() {
    trap_irq();
}

int link_before_bank() {
    restore_org_mask();
    return 1;
}

// The error register, which the sequence reads itself, is all a port shows.
void link_explain() {}

void link_close() {
    restore_all_irq();
}

float link_seconds() {
    return clock_seconds();
}

const char *link_detection_line() {
    return "Detecting CDRW drives (Check 2 IDE cables, 4 ports)";
}

} // namespace cdrw
