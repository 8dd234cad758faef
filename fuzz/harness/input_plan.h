// A fault plan for the emulated CD-RW drive whose every answer comes from
// the fuzz input: at each phase a stuck BSY or DRQ, a wrong interrupt
// reason, a dropped or late interrupt; for each command a refusal, a reply
// of another length or an over-asking last block; a refused bank, a flash
// that fails its verification, spurious interrupts while idle. Each
// decision takes the next byte through Script::choice, so the input used up
// (or any byte past the variants) leaves a sound drive.
#pragma once

#include "emupc/config.h"
#include "emupc/fault_plan.h"
#include "fuzz/harness/script.h"

#include <optional>

namespace fuzz {

// The drive's identity: the default one, with a packet phase the standard
// allows drawn from the script.
emupc::CdrwIdentity draw_planned_identity(Script &script);

class InputPlan : public emupc::FaultPlan {
  public:
    // The script is shared with the rest of the run and outlives the plan.
    explicit InputPlan(Script &script) : script_(script) {}

    emupc::PhaseFault at(emupc::Phase phase, std::optional<uint8_t> command) const override;
    // Asked once for every packet the drive executes: the command's own
    // decisions (refusal, reply length, over-ask) are drawn here.
    std::optional<uint8_t> refusal(uint8_t command) const override;
    std::optional<uint8_t> bank_refusal(uint8_t bank) const override;
    bool flash_fails() const override;
    std::optional<size_t> reply_length() const override { return reply_length_; }
    uint32_t overask() const override { return overask_; }
    // Drawn at its first question, the drive's construction, and kept.
    emupc::Micros spurious_interval() const override;

  private:
    // The script is the input's, not the plan's: drawing from it does not
    // change what the plan is. What a command drew is kept for the
    // questions the drive asks again during that command.
    Script &script_;
    mutable std::optional<size_t> reply_length_;
    mutable uint32_t overask_ = 0;
    mutable std::optional<emupc::Micros> spurious_;
};

} // namespace fuzz
