// Placeholder until written.
#include "platform/platform.h"
