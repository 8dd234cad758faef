// The build's version as every program carries it in its file: the prefix
// cdrwfw info looks for, then the version (cdrw_version.h).
#pragma once

namespace platform {

// In a section of its own, which the DOS linker script keeps although no
// code of that build reads it.
[[gnu::section(".rodata.cdrw_version")]] extern const char VERSION_TAG[];

} // namespace platform
