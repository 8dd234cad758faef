// The CD-RW drive's command layer: what each packet asks for, what data it
// returns or takes, and the sense of its completion, including the vendor
// firmware download. It never touches a register; the packet transport
// (atapi_cdrw.h) carries its phases.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "config.h"
#include "fault_plan.h"
#include "flash.h"

namespace emupc {

using Packet = std::array<uint8_t, kPacketBytes>;

struct Completion {
    SenseKey key = SenseKey::NoSense;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    uint8_t error_low = 0; // the low bits of the error register beside the sense key
    Micros busy_us = 0;    // time the drive works before it reports
    // The flash verified: its file is written once the busy time is over,
    // so a run that ends before has not changed it.
    bool commit_flash = false;
    static Completion good() { return {}; }
    // A CHECK whose error register reads `error`: sense key and low bits.
    static Completion with_error(uint8_t error) {
        Completion completion;
        completion.key = static_cast<SenseKey>(error >> 4);
        completion.error_low = error & 0x0F;
        return completion;
    }
    bool check() const { return key != SenseKey::NoSense || error_low != 0; }
    // What the error register reads at the completion.
    uint8_t error() const {
        return check() ? static_cast<uint8_t>(static_cast<uint8_t>(key) << 4 | error_low) : 0;
    }
};

enum class DataPhase { None, In, Out };

// What the transport does after the packet.
// The fixed-format sense (current, 18 bytes) that reports `completion`:
// what REQUEST SENSE returns, and what a system that carries packets hands
// back beside CHECK CONDITION.
std::array<uint8_t, kRequestSenseLength> fixed_sense(const Completion &completion);

struct CommandPlan {
    DataPhase phase = DataPhase::None;
    std::vector<uint8_t> data_in;
    uint32_t data_out_length = 0;
    Completion completion; // for None and In; Out completes in finish()
};

class ScsiCdrw {
  public:
    // `faults` must outlive the command layer.
    ScsiCdrw(const CdrwIdentity &identity, const FaultPlan &faults);

    CommandPlan start(const Packet &packet);
    // The parameter data of a data-out command has arrived.
    Completion finish(const Packet &packet, const std::vector<uint8_t> &data);
    // A completion the transport made itself (a refusal knob).
    void record(const Completion &completion);
    // The busy time of a completion that asked for it is over.
    void commit_flash() { flash_.commit(); }
    // An event the next command hears of: UNIT ATTENTION with this code,
    // reported once, after those already pending.
    void unit_attention(uint8_t asc) { attentions_.push_back(asc); }
    // While a disc spins up, commands that need it report NOT READY.
    void set_becoming_ready(bool becoming) { becoming_ready_ = becoming; }

    const Flash &flash() const { return flash_; }
    // Bank numbers of the upgrade commands, as received.
    const std::vector<uint8_t> &banks_received() const { return banks_; }
    // Bank numbers taken as good; cleared when a download is refused.
    const std::vector<uint8_t> &banks_accepted() const { return accepted_; }

  private:
    // An operation code's handler and flags; none for one the drive lacks.
    struct Command;
    static const Command *command_of(uint8_t opcode);
    // The handlers.
    CommandPlan good(const Packet &packet);
    CommandPlan inquiry(const Packet &packet);
    CommandPlan mode_sense(const Packet &packet);
    CommandPlan mode_select(const Packet &packet);
    CommandPlan request_sense(const Packet &packet);
    Completion download(const Packet &packet, const std::vector<uint8_t> &data);
    Completion refuse_download(SenseKey key, uint8_t asc);
    // The CHECK of a command that meets a pending event, if there is one.
    std::optional<Completion> pending_event();
    bool is_upgrade(const Packet &packet) const;
    Completion done(Completion completion);

    CdrwIdentity config_;
    const FaultPlan &faults_;
    Flash flash_;
    Completion sense_;
    std::vector<uint8_t> staging_;
    std::vector<uint8_t> banks_;
    std::vector<uint8_t> accepted_;
    uint16_t sum_ = 0;
    // Another command came inside the download (abort_on_intervening): the
    // session is over until a bank 0 starts the next.
    bool aborted_ = false;
    std::vector<uint8_t> attentions_; // additional sense codes, oldest first
    bool becoming_ready_ = false;
};

} // namespace emupc
