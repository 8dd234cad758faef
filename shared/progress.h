// The console busy indicator.
#pragma once

#include "../platform/platform.h"

namespace cdrw {

extern int xpos;     // column of the indicator's place, from 1
extern int ypos;     // row of the indicator's place, from 1
extern int nextstep; // index of the character the next call draws

void ShowStatics(int firsttime);

} // namespace cdrw
