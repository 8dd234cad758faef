// The command line, the choice of the image file and its identification.
#pragma once

#include "../shared/globals.h"

namespace cdrw {

constexpr int INITFILE_SIZE = 50;

// Set by the start-up, read for the rest of the run.
extern char initfile[INITFILE_SIZE];
extern int samefile;  // 1: the image is the utility's own executable
extern int portknown; // 1: the drive position came from the command line

extern uint8_t CHKSUM[5];
extern uint8_t AGID[6];

// Clears the screen, shows the banner, reads the command line and opens the
// image file; ends the program with the usage text, the open failure, or,
// on a program that may reach a real drive, the refusal of the build's
// sample image.
void start_up(int argc, char *argv[]);
// Measures the image file, locates the banks of the own executable and reads
// the identification block.
void identify_image();
[[noreturn]] void show_help(const char *filename);

} // namespace cdrw
