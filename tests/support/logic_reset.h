// Puts the utility's logic back in its program-start state, so that its
// steps or its whole run can be repeated in one process: the one reset of
// the logic's globals for the tests and the fuzz harness.
#pragma once

namespace cdrwtest {

// Gives every writable global of the logic the bytes it held before main.
void reset_logic_globals();

} // namespace cdrwtest
