// The emulated PC behind the host platform's port, vector, BIOS-byte and
// clock operations.
#pragma once

#include <memory>

namespace emupc {
class Machine;
}

namespace host {

// Installs the machine the platform operations reach; replaces any earlier one.
// Puts the BIOS handlers into the machine's vector table (install_bios).
void install_machine(std::unique_ptr<emupc::Machine> machine);
emupc::Machine &machine();
bool has_machine();

// Lets emulated time pass for one platform operation and delivers pending
// interrupts when the main line runs. Every host platform operation that
// touches the emulated PC calls it.
void tick_operation();

// Finishes the machine at exit: trace, flash files. False when one of them
// could not be written (said on stderr).
bool machine_finish();

// The "BIOS" handlers: IRQ 14 sets the fixed-disk interrupt flag 0x40:0x8E
// to 0xFF and acknowledges both controllers, IRQ 15 acknowledges both; the
// other hardware vectors acknowledge their controllers, every other vector
// returns at once.
void install_bios(emupc::Machine &machine);

// Paces emulated time to the host's clock (CDRWFLASH_REALTIME=1).
void set_realtime(bool realtime);

// Instead of ending the process, platform::exit calls `handler` after
// finishing console and machine; it must not return (longjmp or throw).
// nullptr restores the process exit.
using exit_handler = void (*)(int status);
void set_exit_handler(exit_handler handler);

} // namespace host
