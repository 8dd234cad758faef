/*
 * Models the drive as a chain of timed steps. An accepted packet command makes it busy, timer_
 * leads to the packet offer, and the last packet word starts execution, which asks scsi_ for a
 * plan. Data then alternates between offer_block() and block_done() until complete() returns the
 * drive to idle. Most steps end in enter(), which consults the fault plan before showing status,
 * reason and interrupt; the two abort paths set the registers themselves. timer_ carries one
 * pending step of this chain at a time, and state_ and status_ must change together, since the
 * data port tests both.
 */
#include "atapi_cdrw.h"

#include <algorithm>

namespace emupc {

namespace {
constexpr uint32_t kByteCountMax = 0xFFFF;
constexpr uint8_t kAscPowerOnReset = 0x29;
constexpr uint8_t kAscMediumChanged = 0x28; // not ready to ready change

} // namespace

// scsi_ is built from config_ and *faults_, so both must stay declared before it in the class, and
// faults must not be null.
AtapiCdrw::AtapiCdrw(Clock &clock, const CdrwIdentity &identity, std::unique_ptr<FaultPlan> faults)
    : IdeDevice(clock), config_(identity), faults_(std::move(faults)), scsi_(config_, *faults_),
      timer_(clock), interrupt_timer_(clock), drq_timer_(clock), spurious_timer_(clock),
      disc_timer_(clock) {
    set_busy_status(config_.busy_status);
    set_error_features_shared(config_.error_features_shared);
    // Power-on is busy for the whole of its diagnostics, as a reset is.
    state_ = State::Busy;
    status_ = kStatusBsy;
    timer_.start(config_.reset_us, [this] { reset_done(Phase::Start); });
    schedule_spurious();
    // disc_timer_ serves twice: first for the insertion, then for the spin-up. With at_us 2000000
    // and spin_up_us 1500000 the change is reported at 3500000. Resets leave this timer running.
    if (const std::optional<DiscChange> change = faults_->disc_change())
        disc_timer_.start(change->at_us, [this, spin_up = change->spin_up_us] {
            scsi_.set_becoming_ready(true);
            disc_timer_.start(spin_up, [this] {
                scsi_.set_becoming_ready(false);
                scsi_.unit_attention(kAscMediumChanged);
            });
        });
}

void AtapiCdrw::reset_done(Phase phase) {
    show_signature();
    features_ = config_.features_at_start;
    set_error(kDiagnosticPassed);
    if (faults_->attention_after(phase))
        scsi_.unit_attention(kAscPowerOnReset);
    // enter() writes the reason to Sector Count, so 1 is passed to keep the signature just shown
    // there.
    enter(phase, 0, 1, State::Idle, false); // neither raises an interrupt
}

// Before the packet is in, packet_ may hold zeros or an earlier command, so those phases report no
// command instead of a stale one.
std::optional<uint8_t> AtapiCdrw::command_of(Phase phase) const {
    if (phase == Phase::Data || phase == Phase::Complete)
        return packet_[0];
    return std::nullopt;
}

void AtapiCdrw::enter(Phase phase, uint8_t status, uint8_t reason, State state, bool interrupt) {
    const PhaseFault fault = faults_->at(phase, command_of(phase));
    // A stuck drive keeps its registers and raises no interrupt. command() then drops everything,
    // DEVICE RESET included, so only soft_reset() gets it out.
    if (fault.stuck_busy) {
        status_ = kStatusBsy;
        state_ = State::Stuck;
        return;
    }
    // Latched: no later phase or reset clears it, and each status set through enter() from now on
    // carries DRQ.
    if (fault.stuck_drq)
        drq_forced_ = true;
    reason_forced_ = fault.reason.has_value();
    if (fault.reason)
        reason = *fault.reason;
    set_reg(Reg::SectorCount, reason);
    status_ = static_cast<uint8_t>(status | (drq_forced_ ? kStatusDrq : 0));
    state_ = state;
    // showing_of() reads state_, so this must follow its assignment. The interrupt comes last,
    // when the registers are already in place.
    settled(showing_of(phase));
    if (interrupt)
        raise_interrupt(fault);
}

Showing AtapiCdrw::showing_of(Phase phase) const {
    switch (state_) {
    case State::PacketIn:
        return Showing::Packet;
    case State::DataIn:
        return Showing::DataIn;
    case State::DataOut:
        return Showing::DataOut;
    default:
        return phase == Phase::Complete ? Showing::Completion : Showing::Signature;
    }
}

void AtapiCdrw::raise_interrupt(const PhaseFault &fault) {
    // A suppressed interrupt wins over a delayed one when the plan gives both.
    if (fault.no_interrupt)
        return;
    if (fault.interrupt_delay_us) {
        interrupt_timer_.start(*fault.interrupt_delay_us, [this] { set_interrupt(true); });
        return;
    }
    set_interrupt(true);
}

void AtapiCdrw::schedule_spurious() {
    const Micros interval = faults_->spurious_interval();
    if (interval == 0)
        return;
    // The timer rearms whatever the state, so an interval that ends during a command is skipped,
    // not made up for later.
    spurious_timer_.start(interval, [this] {
        if (state_ == State::Idle) {
            ++spurious_;
            set_interrupt(true);
        }
        schedule_spurious();
    });
}

void AtapiCdrw::show_signature() {
    set_reg(Reg::SectorCount, 1);
    set_reg(Reg::SectorNumber, 1);
    set_reg(Reg::ByteCountLow, kAtapiSignatureLow);
    set_reg(Reg::ByteCountHigh, kAtapiSignatureHigh);
}

void AtapiCdrw::command(uint8_t opcode) {
    if (state_ == State::Stuck) {
        ++ignored_commands_;
        return;
    }
    if (opcode == kCmdDeviceReset) {
        device_reset(); // taken even while busy
        return;
    }
    // A real drive takes no new command while busy, nor while it holds DRQ
    // for a data transfer the host has not finished.
    if ((status_ & kStatusBsy) || (config_.ignore_when_drq && (status_ & kStatusDrq))) {
        ++ignored_commands_;
        return;
    }
    // Drops a late interrupt or a lagging DRQ of the previous command, which would otherwise show
    // up in the middle of this one.
    interrupt_timer_.stop();
    drq_timer_.stop();
    set_interrupt(false);
    if (opcode == kCmdPacket) {
        packet_command();
        return;
    }
    // No ATA command but the packet set: abort, showing the signature.
    show_signature();
    set_error(kErrorAbrt);
    // Set without enter(), so no phase fault strikes an aborted command; only a DRQ forced earlier
    // still shows.
    status_ = static_cast<uint8_t>(kStatusDrdy | kStatusErr | (drq_forced_ ? kStatusDrq : 0));
    state_ = State::Idle;
    reason_forced_ = false;
    settled(Showing::Signature);
    set_interrupt(true);
}

void AtapiCdrw::device_reset() {
    ++resets_;
    // Cancels whatever step was pending, so an old command cannot execute or complete after the
    // reset. The spurious and disc timers run on.
    timer_.stop();
    interrupt_timer_.stop();
    drq_timer_.stop();
    set_interrupt(false);
    state_ = State::Busy;
    status_ = kStatusBsy;
    timer_.start(config_.reset_us, [this] { reset_done(Phase::Reset); });
}

void AtapiCdrw::soft_reset() {
    device_reset();
}

// A PIO-only drive asked for DMA or an overlapped transfer.
void AtapiCdrw::abort_packet() {
    set_error(kErrorAbrt);
    set_reg(Reg::SectorCount, kReasonComplete);
    status_ = static_cast<uint8_t>(kStatusDrdy | kStatusDsc | kStatusErr |
                                   (drq_forced_ ? kStatusDrq : 0));
    state_ = State::Idle;
    reason_forced_ = false;
    settled(Showing::Completion);
    set_interrupt(true);
}

void AtapiCdrw::packet_command() {
    if (features() & (kFeaturesDma | kFeaturesOverlap)) {
        abort_packet();
        return;
    }
    // Error holds the last command's outcome (or a reset's diagnostic code)
    // until the drive takes the next: a command under way has no error yet.
    set_error(0);
    // Latched now because offer_block() writes each block's size to the same registers. High 0x08
    // and low 0x00 give 2048.
    limit_ = static_cast<uint16_t>(reg(Reg::ByteCountHigh) << 8 | reg(Reg::ByteCountLow));
    packet_words_ = 0;
    packet_.fill(0);
    state_ = State::Busy;
    status_ = kStatusBsy;
    timer_.start(config_.packet_us, [this] { offer_packet(); });
}

void AtapiCdrw::offer_packet() {
    switch (config_.packet_phase) {
    case PacketPhase::Drq:
        enter(Phase::Packet, kStatusDrdy | kStatusDrq, kReasonPacket, State::PacketIn, false);
        break;
    case PacketPhase::Interrupt:
        enter(Phase::Packet, kStatusDrdy | kStatusDrq, kReasonPacket, State::PacketIn, true);
        break;
    case PacketPhase::InterruptFirst:
        enter(Phase::Packet, kStatusDrdy, kReasonPacket, State::PacketIn, true);
        // enter() may have stuck the drive instead, and DRQ must not appear then.
        if (state_ == State::PacketIn)
            drq_timer_.start(config_.packet_drq_lag_us, [this] {
                status_ |= kStatusDrq;
                settled(Showing::Packet);
            });
        break;
    }
}

void AtapiCdrw::write_data(uint16_t value) {
    // A drive that interrupts first is ready for the packet before its DRQ shows.
    const bool ready =
        (status_ & kStatusDrq) ||
        (state_ == State::PacketIn && config_.packet_phase == PacketPhase::InterruptFirst);
    // A forced DRQ can be set in any state, so DRQ alone does not prove that a word is expected.
    if (!ready || (state_ != State::PacketIn && state_ != State::DataOut)) {
        ++stray_data_;
        return;
    }
    if (state_ == State::PacketIn) {
        // Words arrive low byte first: 0x0012 puts 0x12, the operation code, in byte 0 and 0x00 in
        // byte 1.
        packet_[2 * packet_words_] = static_cast<uint8_t>(value);
        packet_[2 * packet_words_ + 1] = static_cast<uint8_t>(value >> 8);
        if (++packet_words_ < kPacketBytes / 2)
            return;
        packets_.push_back(packet_);
        state_ = State::Busy;
        status_ = kStatusBsy;
        timer_.start(config_.command_us, [this] { execute_packet(); });
        return;
    }
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    take_out(bytes, 1);
    if (words_moved_ >= words_needed_)
        block_done();
}

uint16_t AtapiCdrw::read_data() {
    if (!(status_ & kStatusDrq) || state_ != State::DataIn) {
        ++stray_data_;
        return kOpenBus16;
    }
    uint8_t bytes[2];
    // Must precede block_done(), which moves offset_ on to the next block.
    give_in(bytes, 1);
    if (words_moved_ >= words_needed_)
        block_done();
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint8_t AtapiCdrw::block_byte(size_t index) const {
    return index < block_ && offset_ + index < data_.size() ? data_[offset_ + index] : 0;
}

// The last word is left out because only read_data() and write_data() call block_done(). With 4
// words needed and 1 moved, 2 may go quietly. The quiet transfers check nothing themselves, so
// callers must stay within this count.
uint32_t AtapiCdrw::words_before_last(State state) const {
    if (state_ != state || !(status_ & kStatusDrq) || words_moved_ + 1 >= words_needed_)
        return 0;
    return words_needed_ - words_moved_ - 1;
}

uint32_t AtapiCdrw::quiet_reads() const {
    return words_before_last(State::DataIn);
}

uint32_t AtapiCdrw::quiet_writes() const {
    return words_before_last(State::DataOut);
}

void AtapiCdrw::read_quiet(uint8_t *bytes, uint32_t words) {
    give_in(bytes, words);
}

void AtapiCdrw::write_quiet(const uint8_t *bytes, uint32_t words) {
    take_out(bytes, words);
}

void AtapiCdrw::give_in(uint8_t *bytes, uint32_t words) {
    const size_t at = 2 * static_cast<size_t>(words_moved_);
    for (size_t i = 0; i < 2 * static_cast<size_t>(words); ++i)
        bytes[i] = block_byte(at + i);
    words_moved_ += words;
}

// The bytes of a block past its byte count (an odd block's pad) are not kept.
void AtapiCdrw::take_out(const uint8_t *bytes, uint32_t words) {
    const size_t taken = 2 * static_cast<size_t>(words_moved_);
    // For a 5-byte block with 2 words moved, taken is 4 and one byte of the next word is kept. The
    // comparison keeps block_ - taken from wrapping below zero.
    const size_t kept = taken < block_ ? std::min<size_t>(2 * size_t{words}, block_ - taken) : 0;
    data_.insert(data_.end(), bytes, bytes + kept);
    words_moved_ += words;
}

void AtapiCdrw::execute_packet() {
    // A refused command never reaches scsi_.start(); its outcome is only recorded there, and no
    // data phase follows.
    if (const std::optional<uint8_t> error = faults_->refusal(packet_[0])) {
        const Completion refusal = Completion::with_error(*error);
        scsi_.record(refusal);
        complete(refusal);
        return;
    }
    CommandPlan plan = scsi_.start(packet_);
    direction_ = plan.phase;
    offset_ = 0;
    switch (plan.phase) {
    case DataPhase::In:
        data_ = std::move(plan.data_in);
        // A forced length cuts the reply or pads it with each byte's index: 36 bytes stretched to
        // 40 end in 36, 37, 38, 39. A length of 0 goes straight to completion.
        if (const std::optional<size_t> length = faults_->reply_length()) {
            const size_t sent = data_.size();
            data_.resize(*length);
            for (size_t i = sent; i < data_.size(); ++i)
                data_[i] = static_cast<uint8_t>(i);
        }
        pending_ = plan.completion;
        remaining_ = data_.size();
        if (remaining_ == 0)
            complete(pending_);
        else
            offer_block();
        break;
    case DataPhase::Out:
        data_.clear();
        out_length_ = plan.data_out_length;
        remaining_ = out_length_;
        // Taking 1024 of 4096 bytes ends the data phase after 1024, and finish_data_out() then
        // skips scsi_.finish(). A take equal to or above the length changes nothing.
        short_take_ = config_.data_out_take && *config_.data_out_take < out_length_;
        if (short_take_)
            remaining_ = *config_.data_out_take;
        timer_.start(config_.data_out_first_us, [this] { offer_block(); });
        break;
    case DataPhase::None:
        complete(plan.completion);
        break;
    }
}

// A limit of 0 must not pass through: blocks of no bytes would never bring remaining_ down.
uint32_t AtapiCdrw::block_limit() const {
    const uint32_t limit = limit_;
    return limit == 0 || limit > kLargestBlock ? kLargestBlock : limit;
}

void AtapiCdrw::offer_block() {
    const bool in = direction_ == DataPhase::In;
    const uint32_t knob =
        static_cast<uint32_t>(in ? config_.data_in_block : config_.data_out_block);
    uint32_t size = block_limit();
    // A configured size overrides the host's limit for data in but is capped by it for data out:
    // 512 against a limit of 256 gives 512 in, 256 out.
    if (knob != 0)
        size = in ? knob : std::min(knob, size);
    uint32_t block = static_cast<uint32_t>(std::min<size_t>(remaining_, size));
    // With a limit of 5 and 9 bytes left, the first block shrinks to 4 and the last one is 5.
    if (knob == 0 && block < remaining_)
        block &= ~1u; // only the last block may be odd
    // With 10 bytes left and an overask of 2, the host is asked for 12. The cap is what the two
    // byte count registers can hold.
    if (!in && faults_->overask() != 0 && block == remaining_)
        block = std::min<uint32_t>(block + faults_->overask(), kByteCountMax);
    block_ = block;
    words_moved_ = 0;
    // A 5-byte block takes 3 words with Ceil and 2 with Floor. The minimum of 1 matters for a
    // single byte under Floor, as a block ends only on a moved word.
    words_needed_ =
        std::max<uint32_t>(1, config_.odd_words == OddWords::Ceil ? (block + 1) / 2 : block / 2);
    blocks_.push_back(block);
    set_reg(Reg::ByteCountLow, static_cast<uint8_t>(block));
    set_reg(Reg::ByteCountHigh, static_cast<uint8_t>(block >> 8));
    enter(Phase::Data, kStatusDrdy | kStatusDrq, in ? kReasonDataIn : kReasonDataOut,
          in ? State::DataIn : State::DataOut, true);
}

void AtapiCdrw::block_done() {
    // An overasked block is larger than what remains, so the subtraction is clamped to keep
    // remaining_ from wrapping.
    remaining_ -= std::min<size_t>(block_, remaining_);
    offset_ += block_;
    state_ = State::Busy;
    status_ = kStatusBsy;
    if (remaining_ != 0)
        timer_.start(config_.block_us, [this] { offer_block(); });
    else if (direction_ == DataPhase::In)
        timer_.start(config_.complete_us, [this] { complete(pending_); });
    else
        timer_.start(config_.block_us, [this] { finish_data_out(); });
}

void AtapiCdrw::finish_data_out() {
    if (short_take_) {
        // Content with what it asked for: no error, and nothing to program.
        timer_.start(config_.complete_us, [this] { complete(Completion::good()); });
        return;
    }
    // Drops overasked bytes, and fills with zero a last odd byte that Floor never transferred.
    data_.resize(out_length_);
    const Completion completion = scsi_.finish(packet_, data_);
    // The commit waits for the end of the busy time, so a reset before then stops timer_ and
    // commit_flash() is not called.
    timer_.start(config_.complete_us + completion.busy_us, [this, completion] {
        if (completion.commit_flash)
            scsi_.commit_flash();
        complete(completion);
    });
}

void AtapiCdrw::complete(const Completion &completion) {
    // Set ahead of enter(), so the error is readable by the time the completion interrupt arrives.
    set_error(completion.error());
    direction_ = DataPhase::None;
    enter(Phase::Complete, completion.check() ? kStatusDrdy | kStatusErr : kStatusDrdy,
          kReasonComplete, State::Idle, true);
}

} // namespace emupc
