// The emulated PC behind the host platform's port, vector, BIOS-byte and
// clock operations.
#pragma once

#include <memory>

namespace emupc {
class Machine;
}

namespace host {

// Installs the machine the platform operations reach; replaces any earlier one.
void install_machine(std::unique_ptr<emupc::Machine> machine);
emupc::Machine& machine();
bool has_machine();

// Lets emulated time pass for one platform operation and delivers pending
// interrupts when the main line runs. Every host platform operation that
// touches the emulated PC calls it.
void tick_operation();

// Finishes the machine at exit: trace, flash files.
void machine_finish();

} // namespace host
