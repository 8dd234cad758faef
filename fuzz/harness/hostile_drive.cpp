#include "fuzz/harness/hostile_drive.h"

#include "emupc/hw.h"
#include "fuzz/harness/drive_checks.h"

#include <algorithm>
#include <array>

namespace fuzz {

using emupc::kCmdDeviceReset;
using emupc::kCmdPacket;
using emupc::kErrorAbrt;
using emupc::kLastBankNumber;
using emupc::kReasonComplete;
using emupc::kReasonDataIn;
using emupc::kReasonDataOut;
using emupc::kReasonPacket;
using emupc::kStatusErr;
using emupc::Micros;
using emupc::Reg;

namespace {

// Normal timing, microseconds.
constexpr Micros kResetUs = 1000;
constexpr Micros kPacketUs = 50;
constexpr Micros kCommandUs = 200;
constexpr Micros kBlockUs = 100;
constexpr Micros kCompleteUs = 50;
constexpr Micros kDoubleUs = 20;
constexpr Micros kLookUs = 50;

} // namespace

HostileDrive::HostileDrive(emupc::Clock &clock, Links links, DriveIdentity identity,
                           DriveManner manner)
    : IdeDevice(clock), links_(std::move(links)), identity_(std::move(identity)), manner_(manner),
      scsi_(identity_, sound_), timer_(clock), extra_(clock) {
    set_busy_status(manner_.busy_status);
    set_error_features_shared(manner_.error_features_shared);
    status_ = 0;
    features_ = manner_.features_at_start;
    set_error(1);
}

void HostileDrive::later(Micros delay, std::function<void()> action) {
    timer_.start(delay, std::move(action));
}

void HostileDrive::interrupt() {
    links_.activity.note();
    set_interrupt(true);
}

void HostileDrive::command(uint8_t opcode) {
    links_.activity.note();
    if (state_ == State::Stuck)
        return;
    switch (opcode) {
    case kCmdDeviceReset:
        device_reset();
        break;
    case kCmdPacket:
        if (features_ & (emupc::kFeaturesDma | emupc::kFeaturesOverlap)) { // a PIO-only drive
            status_ = kReady | kStatusErr;
            set_error(kErrorAbrt);
            state_ = State::Idle;
            interrupt();
            break;
        }
        limit_ = static_cast<uint16_t>(reg(Reg::ByteCountLow) | reg(Reg::ByteCountHigh) << 8);
        packet_bytes_ = 0;
        blocks_ = 0;
        endless_block_ = 0;
        doubled_ = false;
        commit_pending_ = false;
        extra_.stop();
        busy();
        later(normal(kPacketUs), [this] { offer_packet(); });
        break;
    default: // an ATA command: aborted
        status_ = kReady | kStatusErr;
        set_error(kErrorAbrt);
        state_ = State::Idle;
        interrupt();
        break;
    }
}

void HostileDrive::soft_reset() {
    device_reset();
}

void HostileDrive::device_reset() {
    timer_.stop();
    extra_.stop();
    doubled_ = false;
    commit_pending_ = false;
    features_ = manner_.features_at_start;
    busy();
    auto signature = [this](uint8_t low, uint8_t status) {
        set_reg(Reg::SectorCount, 1);
        set_reg(Reg::SectorNumber, 1);
        set_reg(Reg::ByteCountLow, low);
        set_reg(Reg::ByteCountHigh, emupc::kAtapiSignatureHigh);
        status_ = status;
        set_error(1);
        state_ = State::Idle;
    };
    switch (links_.script.choice(6)) {
    case 1: // no packet device after all: as a disk would
        later(kResetUs, [this] {
            set_reg(Reg::ByteCountLow, 0);
            set_reg(Reg::ByteCountHigh, 0);
            status_ = kReady | kStatusErr;
            set_error(kErrorAbrt);
            state_ = State::Idle;
        });
        break;
    case 2: { // the signature late, perhaps after the polls gave up
        const Micros delay = Micros{links_.script.word()} * 1000;
        later(delay, [signature] { signature(emupc::kAtapiSignatureLow, 0); });
        break;
    }
    case 3: { // half a signature
        const uint8_t low = links_.script.byte();
        later(kResetUs, [signature, low] { signature(low, 0); });
        break;
    }
    case 4:
        state_ = State::Stuck;
        break;
    case 5: // DRQ that never clears
        later(kResetUs, [signature] { signature(emupc::kAtapiSignatureLow, kDataReq); });
        break;
    default:
        later(kResetUs, [signature] { signature(emupc::kAtapiSignatureLow, 0); });
        break;
    }
}

void HostileDrive::offer_packet() {
    set_reg(Reg::SectorCount, kReasonPacket);
    state_ = State::Packet;
    Script &script = links_.script;
    switch (script.choice(8)) {
    case 1: // DRQ with the interrupt, as an interrupt-DRQ drive asks
        status_ = kDataReq;
        interrupt();
        break;
    case 2: { // the interrupt first, DRQ a little later
        status_ = kReady;
        interrupt();
        const Micros lag = 1 + script.word() % 5000;
        later(lag, [this] { status_ = kDataReq; });
        break;
    }
    case 3:
        set_reg(Reg::SectorCount, script.byte());
        status_ = kDataReq;
        interrupt();
        break;
    case 4: // never asks for the packet
        status_ = kReady;
        break;
    case 5:
        status_ = kBusy;
        state_ = State::Stuck;
        break;
    case 6: {
        status_ = kBusy;
        state_ = State::Busy;
        const Micros delay = Micros{script.word()} * 100;
        later(delay, [this] {
            status_ = kDataReq;
            state_ = State::Packet;
            interrupt();
        });
        break;
    }
    case 7:
        status_ = kDataReq;
        links_.activity.note();
        links_.pulse_other_channel();
        break;
    default: // DRQ alone, as most drives ask
        status_ = kDataReq;
        break;
    }
}

void HostileDrive::execute_packet() {
    Script &script = links_.script;
    ending_ = static_cast<Ending>(script.choice(8));
    ending_value_ = ending_ == Ending::Normal ? 0 : script.byte();
    blocks_ = 0;
    data_done_ = 0;
    data_.clear();
    data_total_ = 0;

    if (is_upgrade(packet_, identity_))
        check_last_bank(links_, packet_);

    emupc::CommandPlan plan = scsi_.start(packet_);
    if (plan.phase == emupc::DataPhase::Out) {
        data_total_ = plan.data_out_length;
        received_.assign(data_total_, 0);
        if (short_take())
            data_total_ = manner_.data_out_take;
        bytes_taken_ = 0;
        if (ending_ == Ending::SkipData || data_total_ == 0) {
            later(normal(kCommandUs), [this] { finish_data_out(); });
            return;
        }
        later(normal(kCommandUs), [this] { ask_block(); });
        return;
    }
    data_ = std::move(plan.data_in);
    pending_ = plan.completion;
    data_total_ = data_.size();
    if (data_total_ == 0 || ending_ == Ending::SkipData) {
        later(normal(kCommandUs), [this] { complete(pending_.check(), pending_.error(), false); });
        return;
    }
    later(normal(kCommandUs), [this] { offer_block(); });
}

void HostileDrive::present_block(uint8_t reason, uint8_t status, bool own_interrupt,
                                 bool other_interrupt) {
    set_reg(Reg::ByteCountLow, static_cast<uint8_t>(block_));
    set_reg(Reg::ByteCountHigh, static_cast<uint8_t>(block_ >> 8));
    set_reg(Reg::SectorCount, reason);
    status_ = status;
    words_needed_ = block_ / 2;
    words_moved_ = 0;
    block_looked_at_ = false;
    if (own_interrupt)
        interrupt();
    if (other_interrupt) {
        links_.activity.note();
        links_.pulse_other_channel();
    }
}

// Data in: one block, shaped by the script.
void HostileDrive::offer_block() {
    state_ = State::DataIn;
    const uint64_t left = data_total_ > data_done_ ? data_total_ - data_done_ : 0;
    block_ = endless_block_ != 0 ? endless_block_
                                 : static_cast<uint32_t>(std::min<uint64_t>(left, block_limit()));
    shape_block(kReasonDataIn, 100, [this](Script &script) { // blocks of a few bytes, without end
        endless_block_ = 1 + script.byte() % 4;
        block_ = endless_block_;
        data_total_ = UINT64_MAX;
    });
}

// Data out: asks for one block, shaped by the script.
void HostileDrive::ask_block() {
    state_ = State::DataOut;
    const uint64_t left = data_total_ > data_done_ ? data_total_ - data_done_ : 0;
    block_ = static_cast<uint32_t>(std::min<uint64_t>(left, block_limit()));
    // Slow by the millisecond: perhaps past the first 0.1 s, or past 500 waits.
    shape_block(kReasonDataOut, 1000, [this](Script &script) {
        // a block size from a small set that matters: odd, one byte, the whole bank
        block_ = std::array<uint32_t, 4>{1, 3, 511, 40960}[script.byte() % 4];
    });
}

// The script's say over one data block: its size, reason, status, interrupt
// and timing; the seventh choice is the direction's own.
void HostileDrive::shape_block(uint8_t reason, Micros slow_unit,
                               const std::function<void(Script &)> &own_choice) {
    uint8_t status = kDataReq;
    bool own = true;
    bool other = false;
    Script &script = links_.script;
    switch (script.choice(9)) {
    case 1:
        block_ = script.word();
        break;
    case 2:
        reason = script.byte();
        break;
    case 3:
        status |= kStatusErr;
        set_error(script.byte());
        break;
    case 4:
        own = false;
        break;
    case 5:
        doubled_ = true;
        break;
    case 6: {
        const Micros delay = Micros{script.word()} * slow_unit;
        status_ = kBusy;
        later(delay, [this, reason, status] { present_block(reason, status, true, false); });
        return;
    }
    case 7:
        own_choice(script);
        break;
    case 8:
        own = false;
        other = true;
        break;
    default:
        break;
    }
    present_block(reason, status, own, other);
}

uint16_t HostileDrive::read_data() {
    if (state_ != State::DataIn || words_moved_ >= words_needed_) {
        ++stray_data_;
        return 0xFFFF;
    }
    links_.activity.note();
    const uint64_t at = data_done_ + 2ull * words_moved_;
    const uint16_t word = static_cast<uint16_t>(data_in_byte(at) | data_in_byte(at + 1) << 8);
    if (++words_moved_ == words_needed_)
        block_moved();
    return word;
}

void HostileDrive::write_data(uint16_t value) {
    links_.activity.note();
    if (state_ == State::Packet && packet_bytes_ < 12) {
        packet_[packet_bytes_++] = static_cast<uint8_t>(value);
        packet_[packet_bytes_++] = static_cast<uint8_t>(value >> 8);
        if (packet_bytes_ == 12) {
            busy();
            later(normal(kCommandUs), [this] { execute_packet(); });
        }
        return;
    }
    if (state_ != State::DataOut || words_moved_ >= words_needed_) {
        ++stray_data_;
        return;
    }
    // Stored in the order the host sent them, as a drive's buffer fills.
    const uint64_t at = bytes_taken_;
    for (uint64_t i = 0; i < 2; ++i) {
        if (at + i < received_.size()) {
            received_[at + i] = static_cast<uint8_t>(value >> (8 * i));
            ++bytes_taken_;
        }
    }
    if (++words_moved_ == words_needed_)
        block_moved();
}

uint32_t HostileDrive::quiet_reads() const {
    return words_before_last(State::DataIn);
}

uint32_t HostileDrive::quiet_writes() const {
    return words_before_last(State::DataOut);
}

void HostileDrive::read_quiet(uint8_t *bytes, uint32_t words) {
    links_.activity.note(words);
    const uint64_t at = data_done_ + 2ull * words_moved_;
    for (uint64_t i = 0; i < 2ull * words; ++i)
        bytes[i] = data_in_byte(at + i);
    words_moved_ += words;
}

void HostileDrive::write_quiet(const uint8_t *bytes, uint32_t words) {
    links_.activity.note(words);
    const uint64_t at = bytes_taken_;
    if (at < received_.size()) {
        const uint64_t kept = std::min<uint64_t>(2ull * words, received_.size() - at);
        std::copy_n(bytes, kept, received_.begin() + static_cast<long>(at));
        bytes_taken_ += kept;
    }
    words_moved_ += words;
}

void HostileDrive::block_moved() {
    check_blocks_per_command(++blocks_);
    data_done_ += block_;
    const bool more = data_done_ < data_total_;
    const bool in = state_ == State::DataIn;
    busy();
    if (in)
        later(normal(more ? kBlockUs : kCompleteUs), [this, more] {
            if (more)
                offer_block();
            else
                complete(pending_.check(), pending_.error(), false);
        });
    else
        later(normal(more ? kBlockUs : kCompleteUs),
              [this, more] { more ? ask_block() : finish_data_out(); });
}

// A block of no whole word is over once the host has looked at it: its byte
// count, read after Status and the reason. Status alone is no look: a host
// may poll it for DRQ to clear after it gave up the phase.
void HostileDrive::on_register_read(Reg reg) {
    if (reg == Reg::ByteCountLow && (state_ == State::DataIn || state_ == State::DataOut) &&
        words_needed_ == 0 && status_ != kBusy && !block_looked_at_) {
        block_looked_at_ = true;
        later(kLookUs, [this] { block_moved(); });
    }
}

void HostileDrive::on_status_read() {
    if (doubled_) {
        doubled_ = false;
        extra_.start(kDoubleUs, [this] { interrupt(); });
    }
    if (state_ == State::Complete && commit_pending_) {
        commit_pending_ = false;
        record_commit(links_.upgrades, commit_wrong_);
    }
}

// The end of a data-out command: the command layer judges the bank as the
// emulated drive does (in order, the running checksum over what arrived)
// and programs the last one; the script says how long that takes.
void HostileDrive::finish_data_out() {
    if (!is_upgrade(packet_, identity_)) {
        const emupc::Completion completion = scsi_.finish(packet_, received_);
        complete(completion.check(), completion.error(), false);
        return;
    }
    check_bank_bytes(bank_of(packet_), received_, bytes_taken_, links_.image);
    // Whole: the drive asked for the whole parameter list, not only the
    // bank's image data, and got every byte of it (a block of an odd count
    // announces one byte more than its words carry).
    const bool whole = data_done_ >= received_.size() && bytes_taken_ >= received_.size();
    if (!whole)
        banks_whole_ = false;
    // A short take the host's blocks made whole after all is judged as any.
    if (short_take() && !whole) {
        // Content with what it asked for: no error, and nothing to program.
        complete(false, 0, false);
        return;
    }
    const emupc::Completion completion = scsi_.finish(packet_, received_);
    if (completion.check()) {
        banks_whole_ = true;
        complete(true, completion.error(), false);
        return;
    }
    if (bank_of(packet_) != kLastBankNumber) {
        complete(false, 0, false);
        return;
    }
    // The banks taken sum to what the packet claims; with every bank whole
    // that is the sum of the whole image the utility read.
    if (banks_whole_)
        check_banks_sum(links_.image, running_checksum(packet_));
    commit_wrong_ = banks_whole_ ? flash_difference(scsi_.flash().bytes(), links_.image)
                                 : "a bank was not received whole";
    banks_whole_ = true;
    const Micros programming = Micros{links_.script.byte()} * 100000;
    busy();
    later(programming, [this] { complete(false, 0, true); });
}

void HostileDrive::complete(bool check, uint8_t error, bool last_bank) {
    uint8_t reason = kReasonComplete;
    bool own = true;
    switch (ending_) {
    case Ending::Check:
        check = true;
        error = ending_value_;
        break;
    case Ending::WrongReason:
        reason = ending_value_;
        break;
    case Ending::Silent:
        own = false;
        break;
    case Ending::Late: {
        ending_ = Ending::Normal;
        const Micros delay = Micros{ending_value_} * 100000;
        later(delay, [this, check, error, last_bank] { complete(check, error, last_bank); });
        return;
    }
    case Ending::Spurious:
        extra_.start(Micros{ending_value_} * 1000 + 1, [this] { interrupt(); });
        break;
    case Ending::OtherChannel:
        links_.activity.note();
        links_.pulse_other_channel();
        break;
    default:
        break;
    }
    set_reg(Reg::SectorCount, reason);
    status_ = static_cast<uint8_t>(kReady | (check ? kStatusErr : 0));
    set_error(check ? error : 0);
    state_ = State::Complete;
    // Programmed as the emulated drive programs: when the programming ends
    // well, whether or not the host looks.
    commit_pending_ = last_bank && !check && reason == kReasonComplete;
    if (commit_pending_) {
        scsi_.commit_flash();
        ++links_.upgrades.programmings;
    }
    if (own)
        interrupt();
}

} // namespace fuzz
