// The vendor upgrade signature: the four bytes a drive requires in bytes 2 to
// 5 of a MODE SELECT (10) before it takes the parameter data as firmware. A
// build setting (CDRW_UPGRADE_SIGNATURE), the same for every command that
// carries it.
#pragma once

#include "../platform/platform.h"

#ifndef CDRW_UPGRADE_SIGNATURE
#error "CDRW_UPGRADE_SIGNATURE must be set by the build"
#endif

namespace cdrw {

constexpr uint8_t UPGRADE_SIGNATURE[4] = {CDRW_UPGRADE_SIGNATURE};

} // namespace cdrw
