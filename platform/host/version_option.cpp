/*
 * Recognises `--version` as the sole argument and prints name and version, returning 0 only once
 * the output is flushed.
 */
#include "version_option.h"

#include <cstdio>
#include <cstring>

#include "cdrw_version.h"

namespace host {

bool asks_version(int argc, char *const argv[]) {
    return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

int print_version(const char *program) {
    const bool written = std::printf("%s %s\n", program, CDRW_VERSION) > 0;
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace host
