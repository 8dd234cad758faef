#include "ports/hosted/version_option.h"

#include <cstdio>
#include <cstring>

#include "cdrw_version.h"
#include "ports/common/version_tag.h"

namespace host {

bool asks_version(int argc, char *const argv[]) {
    return argc == 2 && std::strcmp(argv[1], "--version") == 0;
}

int print_version(const char *program) {
    // The text the file carries, so that what --version says and what
    // cdrwfw info reads are one.
    const char *version = platform::VERSION_TAG + sizeof CDRW_VERSION_TAG_PREFIX - 1;
    const bool written = std::printf("%s %s\n", program, version) > 0;
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace host
