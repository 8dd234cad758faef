// --list: every drive the system shows as a CD/DVD drive, where it hangs,
// what its INQUIRY says and whether the upgrade would offer it. It sends
// nothing but INQUIRY and asks the operator nothing.
#pragma once

#include <vector>

namespace passthrough {

// The status of a list shown, whatever it holds.
constexpr int LIST_SHOWN_STATUS = 0;

// Takes --list out of the arguments (argv[0] stays); whether it was there.
bool take_list_option(std::vector<char *> &args);

// Shows the list on the console; the status to end with.
int show_drive_list();

} // namespace passthrough
