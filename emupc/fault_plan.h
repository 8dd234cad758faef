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

    // What a drive reports after an event, as the standards allow.
    bool attention_at_start = false;    // UNIT ATTENTION 29/00 after power-on
    bool attention_after_reset = false; // the same after each DEVICE RESET and SRST
    std::optional<Micros> disc_in_us;   // a disc goes in then: NOT READY, then UNIT ATTENTION 28/00
    Micros spin_up_us = 1500000;        // NOT READY 04/01 this long after the disc goes in
};

// A disc goes into the drive: it spins up, then reports the change.
struct DiscChange {
    Micros at_us = 0;
    Micros spin_up_us = 0;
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
    // Whether a UNIT ATTENTION (power on or reset occurred) is pending after
    // power-on (Phase::Start) or a reset (Phase::Reset). A plan that does
    // not say leaves none, as a fuzz input made before these questions did.
    virtual bool attention_after(Phase) const { return false; }
    // A disc that goes in while the drive runs; asked once, as the drive is made.
    virtual std::optional<DiscChange> disc_change() const { return std::nullopt; }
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
    bool attention_after(Phase phase) const override;
    std::optional<DiscChange> disc_change() const override;

  private:
    CdrwFaults faults_;
};

} // namespace emupc
