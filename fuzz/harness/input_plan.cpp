/*
 * Turns the fuzz script into faults at the moment the drive asks for them, so the order of its
 * questions decides which input each answer gets. The refusal question opens a command and draws
 * its reply length or over-ask, which stay readable until the next one. Phase, bank and flash
 * questions draw afresh at each call.
 */
#include "fuzz/harness/input_plan.h"

namespace fuzz {

namespace {

enum PhaseChoice : unsigned {
    kSound,
    kStuckBusy,
    kStuckDrq,
    kWrongReason,
    kNoInterrupt,
    kLateInterrupt,
    kPhaseChoices
};

enum CommandChoice : unsigned { kExecute, kRefuse, kReplyLength, kOverask, kCommandChoices };

// A refusal's error register; 0 would read as a good completion.
uint8_t error_register(Script &script) {
    const uint8_t error = script.byte();
    return error != 0 ? error : 0x24;
}

} // namespace

emupc::CdrwIdentity draw_planned_identity(Script &script) {
    emupc::CdrwIdentity identity;
    static constexpr emupc::PacketPhase kPacketPhases[] = {
        emupc::PacketPhase::Drq, emupc::PacketPhase::Interrupt, emupc::PacketPhase::InterruptFirst};
    identity.packet_phase = kPacketPhases[script.variant(3)];
    return identity;
}

emupc::PhaseFault InputPlan::at(emupc::Phase, std::optional<uint8_t>) const {
    emupc::PhaseFault fault;
    switch (script_.choice(kPhaseChoices)) {
    case kStuckBusy:
        fault.stuck_busy = true;
        break;
    case kStuckDrq:
        fault.stuck_drq = true;
        break;
    case kWrongReason:
        fault.reason = script_.byte();
        break;
    case kNoInterrupt:
        fault.no_interrupt = true;
        break;
    case kLateInterrupt:
        // Bytes 0 to 255 give delays of 20000 to 5120000 microseconds, so a late interrupt is
        // never drawn with a delay of zero.
        fault.interrupt_delay_us = (1 + emupc::Micros{script_.byte()}) * 20000;
        break;
    default:
        break;
    }
    return fault;
}

std::optional<uint8_t> InputPlan::refusal(uint8_t) const {
    // Cleared before the draw, so what the last command drew cannot reach this one, even when this
    // one is refused.
    reply_length_.reset();
    overask_ = 0;
    switch (script_.choice(kCommandChoices)) {
    case kRefuse:
        return error_register(script_);
    case kReplyLength:
        reply_length_ = script_.word();
        break;
    case kOverask:
        overask_ = 1 + script_.byte();
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::optional<uint8_t> InputPlan::bank_refusal(uint8_t) const {
    if (script_.choice(2) == 1)
        return error_register(script_);
    return std::nullopt;
}

bool InputPlan::flash_fails() const {
    return script_.choice(2) == 1;
}

emupc::Micros InputPlan::spurious_interval() const {
    // The optional tells a drawn 0 from no draw yet; without it, each question answered with 0
    // would use up more input.
    if (!spurious_)
        spurious_ = script_.choice(2) == 1 ? (1 + emupc::Micros{script_.byte()}) * 10000 : 0;
    return *spurious_;
}

} // namespace fuzz
