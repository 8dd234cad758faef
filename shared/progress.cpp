// The busy indicator: one character turning at a remembered place behind the
// text that announced a long step.
#include "progress.h"

namespace cdrw {

using namespace platform;

int xpos;
int ypos;
int nextstep;

void ShowStatics(int firsttime) {
    const int bar[4] = {'\\', '|', '/', '-'};
    if (firsttime != 0) {
        xpos = wherex();
        ypos = wherey();
        nextstep = 0;
    }
    gotoxy(xpos, ypos);
    printf(" %c", bar[nextstep]);
    nextstep += 1;
    if (nextstep > 3)
        nextstep = 0;
}

} // namespace cdrw
