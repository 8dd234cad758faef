// An ATAPI CD-RW drive: the PACKET protocol in programmed I/O over its task
// file (BSY and DRQ phases, interrupt reasons, byte count limit, one
// interrupt per data block and one for the completion) and the command layer
// behind it. What goes wrong is its fault plan's to say, asked at each phase.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "config.h"
#include "ide_device.h"
#include "scsi_cdrw.h"

namespace emupc {

class AtapiCdrw : public IdeDevice {
  public:
    AtapiCdrw(Clock &clock, const CdrwIdentity &identity, std::unique_ptr<FaultPlan> faults);

    void command(uint8_t opcode) override;
    uint16_t read_data() override;
    void write_data(uint16_t value) override;
    uint32_t quiet_reads() const override;
    uint32_t quiet_writes() const override;
    void read_quiet(uint8_t *bytes, uint32_t words) override;
    void write_quiet(const uint8_t *bytes, uint32_t words) override;
    void soft_reset() override;

    const ScsiCdrw &commands() const { return scsi_; }
    const Flash &flash() const { return scsi_.flash(); }
    // Every packet received, in order.
    const std::vector<Packet> &packets() const { return packets_; }
    // Byte counts of the data blocks offered (data in) or asked for (data out).
    const std::vector<uint32_t> &blocks() const { return blocks_; }
    uint64_t resets() const { return resets_; }
    uint64_t spurious_interrupts() const { return spurious_; }

  private:
    enum class State { Idle, Busy, PacketIn, DataIn, DataOut, Stuck };

    void device_reset();
    void reset_done(Phase phase);
    void abort_packet();
    void packet_command();
    void offer_packet();
    void execute_packet();
    void offer_block();
    void block_done();
    void complete(const Completion &completion);
    void finish_data_out();
    void show_signature();

    // The command a phase belongs to, once its packet is in.
    std::optional<uint8_t> command_of(Phase phase) const;
    // Sets status, reason and the interrupt of one phase, or sticks there.
    void enter(Phase phase, uint8_t status, uint8_t reason, State state, bool interrupt);
    void raise_interrupt(const PhaseFault &fault);
    // What the drive shows in `state_` once it entered `phase`.
    Showing showing_of(Phase phase) const;
    void settled(Showing showing) const {
        IdeDevice::settled(showing, drq_forced_, reason_forced_);
    }
    void schedule_spurious();
    uint32_t block_limit() const;
    // Byte `index` of the current data-in block: zeros past the reply.
    uint8_t block_byte(size_t index) const;
    // Words of the current block in `state` before its last, the one that ends it.
    uint32_t words_before_last(State state) const;
    // The words of a data phase, one or a string, whichever way they come.
    void give_in(uint8_t *bytes, uint32_t words);
    void take_out(const uint8_t *bytes, uint32_t words);

    CdrwIdentity config_;
    std::unique_ptr<FaultPlan> faults_;
    ScsiCdrw scsi_;
    Timer timer_;
    Timer interrupt_timer_;
    Timer drq_timer_;
    Timer spurious_timer_;
    Timer disc_timer_;
    State state_ = State::Idle;
    DataPhase direction_ = DataPhase::None;
    bool drq_forced_ = false;
    bool reason_forced_ = false; // the fault plan's reason stands in the current phase

    Packet packet_{};
    int packet_words_ = 0;
    std::vector<Packet> packets_;
    std::vector<uint32_t> blocks_;
    uint64_t resets_ = 0;
    uint64_t spurious_ = 0;

    uint16_t limit_ = 0;        // byte count limit of the current command
    std::vector<uint8_t> data_; // reply (data in) or parameter data (data out)
    size_t remaining_ = 0;      // bytes still to go in the data phase
    size_t offset_ = 0;         // where the current block starts in data_
    uint32_t block_ = 0;        // byte count of the current block
    uint32_t words_needed_ = 0;
    uint32_t words_moved_ = 0;
    uint32_t out_length_ = 0;
    bool short_take_ = false; // data_out_take cut the parameter list short
    Completion pending_{};    // the completion a data-in command ends with
};

} // namespace emupc
