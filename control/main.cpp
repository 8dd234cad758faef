// The utility's entry: the whole run, from the command line to endproc.
#include "../atapi/link.h"
#include "sequence.h"
#include "startup.h"

namespace cdrw {

int main(int argc, char *argv[]) {
    start_up(argc, argv);
    link_open();
    if (portknown == 0)
        detect_and_list();
    identify_image();
    do {
        dialogue_pass();
    } while (upgrade_drives > 1);
    endproc();
}

} // namespace cdrw
