// The register states a sound drive never shows: a model that shows one has
// a fault of its own, apart from the faults its plan asks for. The drive
// checks each state it settles in; the sanitizer build (CDRW_EMUPC_INVARIANTS)
// aborts on a broken one, naming the invariant, the device and its registers.
#pragma once

#include <cstdint>
#include <string>

namespace emupc {

// What the drive shows once BSY has cleared.
enum class Showing {
    Signature, // after a reset or an ATA command it aborts: Sector Count 1, the diagnostic code
    Packet,    // asks for the command packet
    DataIn,
    DataOut,
    Completion,
};

struct ShownState {
    Showing showing = Showing::Completion;
    uint8_t status = 0;
    uint8_t error = 0;
    uint8_t reason = 0; // Sector Count, the Interrupt Reason of a packet device
    // Deviations the fault plan asked for: a stuck DRQ, a wrong reason.
    bool drq_forced = false;
    bool reason_forced = false;
};

// The invariant `state` breaks, or nullptr:
//   "ERR set exactly when Error is not zero" (but for a reset's diagnostic code),
//   "DRQ only in a data or packet phase",
//   "interrupt reason consistent with the phase".
const char *broken_invariant(const ShownState &state);

// "emupc: invariant broken: WHAT: DEVICE: phase P, Status 0xSS, Error 0xEE, Reason 0xRR".
std::string describe_broken(const char *invariant, const std::string &device,
                            const ShownState &state);

// Aborts with describe_broken's message on standard error when `state`
// breaks an invariant.
void check_invariants(const std::string &device, const ShownState &state);

} // namespace emupc
