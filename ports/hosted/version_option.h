// --version of the programs that run on a host: the program's name and the
// build's version, before anything else is started.
#pragma once

namespace host {

// True for a command line that is the program and --version alone.
bool asks_version(int argc, char *const argv[]);

// Prints "PROGRAM VERSION" on standard output; 0, or 1 when it cannot be
// written, for the caller to return as its exit status.
int print_version(const char *program);

} // namespace host
