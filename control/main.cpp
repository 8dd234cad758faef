// The utility's entry: the whole run, from the command line to endproc.
#include "../ide/irq.h"
#include "sequence.h"
#include "startup.h"

namespace cdrw {

int main(int argc, char *argv[]) {
    start_up(argc, argv);
    save_org_mask();
    if (portknown == 0)
        detect_and_list();
    identify_image();
    do {
        dialogue_pass();
    } while (upgrade_drives > 1);
    endproc();
}

} // namespace cdrw
