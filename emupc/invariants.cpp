/*
 * Judges one settled register snapshot against three rules and, when one fails, turns it into a
 * message and ends the process. check_invariants asks broken_invariant for the first rule that
 * fails, passes its text to describe_broken, prints the line and aborts. No state is kept: a
 * verdict depends on the ShownState alone.
 */
#include "invariants.h"

#include <cstdio>
#include <cstdlib>

#include "hw.h"

namespace emupc {

namespace {

// The same number as kReasonPacket, so this register alone does not tell a signature from a packet
// phase.
constexpr uint8_t kSignatureSectorCount = 1;

const char *name_of(Showing showing) {
    switch (showing) {
    case Showing::Signature:
        return "signature";
    case Showing::Packet:
        return "packet";
    case Showing::DataIn:
        return "data in";
    case Showing::DataOut:
        return "data out";
    case Showing::Completion:
        return "completion";
    }
    return "?";
}

uint8_t reason_of(Showing showing) {
    switch (showing) {
    case Showing::Signature:
        return kSignatureSectorCount;
    case Showing::Packet:
        return kReasonPacket;
    case Showing::DataIn:
        return kReasonDataIn;
    case Showing::DataOut:
        return kReasonDataOut;
    case Showing::Completion:
        return kReasonComplete;
    }
    return kReasonComplete;
}

std::string hex(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

} // namespace

const char *broken_invariant(const ShownState &state) {
    const bool err = (state.status & kStatusErr) != 0;
    // A reset leaves its diagnostic code in Error with ERR clear; an ATA
    // command the drive aborts shows the signature with ERR and ABRT.
    const bool diagnostic = state.showing == Showing::Signature && !err;
    // Status 0x51 with Error 0x04 passes and 0x50 with Error 0x04 fails, but a signature may show
    // 0x50 with Error 0x01.
    if (!diagnostic && err != (state.error != 0))
        return "ERR set exactly when Error is not zero";
    const bool transfer = state.showing == Showing::Packet || state.showing == Showing::DataIn ||
                          state.showing == Showing::DataOut;
    // The rule works one way: DRQ outside a transfer fails, while a transfer phase with DRQ clear
    // passes.
    if ((state.status & kStatusDrq) && !transfer && !state.drq_forced)
        return "DRQ only in a data or packet phase";
    // Reached only when the two rules above hold, so a state that breaks several is reported under
    // the first.
    if (!state.reason_forced && state.reason != reason_of(state.showing))
        return "interrupt reason consistent with the phase";
    return nullptr;
}

std::string describe_broken(const char *invariant, const std::string &device,
                            const ShownState &state) {
    return std::string("emupc: invariant broken: ") + invariant + ": " + device + ": phase " +
           name_of(state.showing) + ", Status " + hex(state.status) + ", Error " +
           hex(state.error) + ", Reason " + hex(state.reason);
}

void check_invariants(const std::string &device, const ShownState &state) {
    if (const char *invariant = broken_invariant(state)) {
        std::fprintf(stderr, "%s\n", describe_broken(invariant, device, state).c_str());
        std::abort();
    }
}

} // namespace emupc
