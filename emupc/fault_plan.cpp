/*
 * Answers the drive model's questions from a fixed set of fault settings, changing nothing as it
 * goes, so the same phase and command get the same answer each time.
 */
#include "fault_plan.h"

namespace emupc {

PhaseFault SettingsPlan::at(Phase phase, std::optional<uint8_t> command) const {
    // An unknown command passes the filter: with on_command 0x12, a Packet fault strikes whatever
    // command follows, while a Data fault needs 0x12 as the packet's first byte.
    const bool for_this_command =
        !command || !faults_.on_command || *command == *faults_.on_command;
    auto strikes = [&](Phase knob) { return knob == phase && for_this_command; };
    PhaseFault fault;
    fault.stuck_busy = strikes(faults_.bsy_stuck);
    fault.stuck_drq = strikes(faults_.drq_stuck);
    if (strikes(faults_.wrong_reason))
        fault.reason = faults_.reason;
    fault.no_interrupt = strikes(faults_.no_interrupt);
    if (strikes(faults_.late_interrupt))
        fault.interrupt_delay_us = faults_.late_us;
    return fault;
}

std::optional<uint8_t> SettingsPlan::refusal(uint8_t command) const {
    if (faults_.refuse_command && *faults_.refuse_command == command)
        return faults_.refuse_error;
    return std::nullopt;
}

std::optional<uint8_t> SettingsPlan::bank_refusal(uint8_t bank) const {
    if (faults_.refuse_bank && *faults_.refuse_bank == bank)
        return faults_.refuse_error;
    return std::nullopt;
}

bool SettingsPlan::attention_after(Phase phase) const {
    return phase == Phase::Start ? faults_.attention_at_start
                                 : phase == Phase::Reset && faults_.attention_after_reset;
}

std::optional<DiscChange> SettingsPlan::disc_change() const {
    if (!faults_.disc_in_us)
        return std::nullopt;
    return DiscChange{*faults_.disc_in_us, faults_.spin_up_us};
}

std::optional<size_t> SettingsPlan::reply_length() const {
    // An unset value leaves the reply's length alone, whereas a set 0 is a real answer and means
    // an empty reply.
    if (!faults_.data_in_total)
        return std::nullopt;
    return static_cast<size_t>(*faults_.data_in_total);
}

} // namespace emupc
