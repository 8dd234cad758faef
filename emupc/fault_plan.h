// What goes wrong with a CD-RW drive, kept apart from what the drive is: the
// device model asks its fault plan at each phase of a command and otherwise
// behaves as a sound drive. A machine file fills the plan's settings; a plan
// of another kind may answer from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "clock.h"

namespace emupc {

// A phase of an ATAPI command at which a fault strikes.
enum class Phase { None, Start, Reset, Packet, Data, Complete };

// The settings of a fault plan: each phase fault strikes at one phase, at a
// command's data and completion phases only for `on_command` when given.
struct CdrwFaults {
    Phase bsy_stuck = Phase::None;
    Phase drq_stuck = Phase::None;
    Phase no_interrupt = Phase::None;
    Phase late_interrupt = Phase::None;
    Micros late_us = 200000;
    Phase wrong_reason = Phase::None;
    uint8_t reason = 0x07;
    std::optional<uint8_t> on_command;

    // A completion with CHECK and this error register value.
    std::optional<int> refuse_bank;
    std::optional<uint8_t> refuse_command;
    uint8_t refuse_error = 0x24;
    bool fail_flash = false;

    std::optional<int> data_in_total; // reply length whatever was asked
    int data_out_overask = 0;         // extra bytes asked for in the last block
    Micros spurious_us = 0;           // 0: none; else an interrupt this often while idle
};

// What goes wrong as the drive enters one phase.
struct PhaseFault {
    bool stuck_busy = false;       // BSY stays set: no command is heard, a soft reset clears it
    bool stuck_drq = false;        // DRQ stays set from here on
    std::optional<uint8_t> reason; // Interrupt Reason in place of the right one
    bool no_interrupt = false;
    std::optional<Micros> interrupt_delay_us; // the interrupt comes this much later
};

class FaultPlan {
  public:
    virtual ~FaultPlan() = default;
    // `command`: the operation code once the packet is in (data and
    // completion phases), none before.
    virtual PhaseFault at(Phase phase, std::optional<uint8_t> command) const = 0;
    // The error register of a completion that refuses the command outright.
    virtual std::optional<uint8_t> refusal(uint8_t command) const = 0;
    // The same for a firmware bank, once its data is in.
    virtual std::optional<uint8_t> bank_refusal(uint8_t bank) const = 0;
    // The flash keeps other bytes than were programmed.
    virtual bool flash_fails() const = 0;
    // A data-in reply of this length whatever the command returns.
    virtual std::optional<size_t> reply_length() const = 0;
    // Bytes asked for beyond the parameter data in a data-out command's last block.
    virtual uint32_t overask() const = 0;
    // An interrupt this often while idle; 0: none.
    virtual Micros spurious_interval() const = 0;
};

// The plan of a machine file's fault keys.
class SettingsPlan : public FaultPlan {
  public:
    explicit SettingsPlan(const CdrwFaults &faults) : faults_(faults) {}

    PhaseFault at(Phase phase, std::optional<uint8_t> command) const override;
    std::optional<uint8_t> refusal(uint8_t command) const override;
    std::optional<uint8_t> bank_refusal(uint8_t bank) const override;
    bool flash_fails() const override { return faults_.fail_flash; }
    std::optional<size_t> reply_length() const override;
    uint32_t overask() const override { return static_cast<uint32_t>(faults_.data_out_overask); }
    Micros spurious_interval() const override { return faults_.spurious_us; }

  private:
    CdrwFaults faults_;
};

} // namespace emupc
