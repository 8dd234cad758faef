// The build's version in the program's file, where cdrwfw info finds it:
// every program carries it, the DOS and PC screens never show it.
#include "version_tag.h"

#include "cdrw_version.h"

namespace platform {

[[gnu::used]] extern const char VERSION_TAG[] = CDRW_VERSION_TAG_PREFIX CDRW_VERSION;

} // namespace platform
