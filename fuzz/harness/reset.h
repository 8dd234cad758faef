// Puts the utility's logic back in its program-start state, so that its
// whole run can be repeated in one process.
#pragma once

namespace fuzz {

// Zeroes every mutable global of the logic by name and gives UPGRADE_PAGE
// its initial bytes back. The const tables are left alone.
void reset_logic_globals();

} // namespace fuzz
