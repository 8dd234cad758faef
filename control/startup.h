// The command line, the choice of the image file and its identification.
#pragma once

#include "../platform/platform.h"

namespace cdrw {

constexpr int INITFILE_SIZE = 50;

extern int rfd;
extern uint32_t filesize;
extern uint32_t memsize;
extern uint8_t CHKSUM[5];
extern uint8_t AGID[6];

[[noreturn]] void show_help(const char* filename);

} // namespace cdrw
