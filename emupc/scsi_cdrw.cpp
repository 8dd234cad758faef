/*
 * Answers the packet commands of an emulated CD-RW drive and takes firmware downloads sent in
 * banks through MODE SELECT(10). start() settles pending events, looks the opcode up in a table
 * and runs its handler, whose plan says which data phase follows. A data-out command gets its
 * result only when finish() is called with the received bytes. Results go into the stored sense,
 * which REQUEST SENSE reports and clears. Firmware banks must come in order: each is checked
 * against a running sum and staged, and the last one programs the flash.
 */
#include "scsi_cdrw.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace emupc {

namespace {

constexpr uint8_t kDeviceTypeCdrom = 0x05;
constexpr uint8_t kRemovable = 0x80;
constexpr uint8_t kAtapiVersionFormat = 0x21;
constexpr uint8_t kSenseCurrentFixed = 0x70;
constexpr uint8_t kSenseAdditionalLength = 10;
constexpr uint8_t kMediumTypeNoDisc = 0x70;
constexpr uint8_t kPageCodeMask = 0x3F;
// Equal to the mask in value but not in role: as a page code it asks for every page, and
// mode_sense() answers with the one page it has.
constexpr uint8_t kAllPages = 0x3F;
constexpr int kModeHeader10 = 8;

// Additional sense codes.
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscInvalidField = 0x24;
constexpr uint8_t kAscParameterLength = 0x1A;
constexpr uint8_t kAscFirmwareRejected = 0x26; // invalid field in parameter list
constexpr uint8_t kAscWriteError = 0x0C;
constexpr uint8_t kAscCommandSequence = 0x2C;
constexpr uint8_t kAscNotReady = 0x04;
constexpr uint8_t kAscqBecomingReady = 0x01;

// Page 0x2A, capabilities and mechanical status: reads and writes CD-R and
// CD-RW, tray loader, 24x read, 8x write.
constexpr std::array<uint8_t, 20> kCapabilitiesPage = {
    kPageCapabilities,
    0x12,
    0x03,
    0x03,
    0x71,
    0x63,
    0x29,
    0x23,
    0x0F,
    0x9C,
    0x00,
    0xFF,
    0x00,
    0x80,
    0x05,
    0x83,
    0x00,
    0x00,
    0x05,
    0x83,
};

uint16_t be16(const Packet &packet, int at) {
    return static_cast<uint16_t>(packet[at] << 8 | packet[at + 1]);
}

// The allocation length is only a ceiling: shorter data goes out as it is, without padding.
std::vector<uint8_t> truncated(std::vector<uint8_t> data, size_t allocation) {
    if (data.size() > allocation)
        data.resize(allocation);
    return data;
}

// A medium error leaves the low error bits clear, while every other key also reports the command
// as aborted.
Completion refusal(SenseKey key, uint8_t asc) {
    Completion completion;
    completion.key = key;
    completion.asc = asc;
    completion.error_low = key == SenseKey::MediumError ? 0 : kErrorAbrt;
    return completion;
}

// The running sum of a bank's bytes, eight at a time: the sanitizer builds
// check every load and every pointer step, and each drive of a fuzz run sums
// the whole image. Neighbouring bytes add into four 16-bit lanes, at most 510
// a word, so that a block of 128 words cannot overflow a lane.
uint16_t add_bytes(uint16_t sum, const uint8_t *bytes, size_t count) {
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FF;
    constexpr ptrdiff_t kWord = sizeof(uint64_t);
    constexpr ptrdiff_t kBlock = 128 * kWord;
    uint64_t total = sum;
    const uint8_t *const end = bytes + count;
    while (end - bytes >= kWord) {
        // Stops after 128 words or at the last whole word: with 2000 bytes left, the first block
        // takes 1024, the next 976 (122 words). A full block adds at most 128 * 510 = 65280 to a
        // lane, which still fits 16 bits.
        const uint8_t *const block_end = bytes + std::min(end - bytes, kBlock) / kWord * kWord;
        uint64_t lanes = 0;
        for (; bytes != block_end; bytes += kWord) {
            uint64_t word;
            std::memcpy(&word, bytes, sizeof word);
            // The shift binds tighter than the mask, so the second term picks the odd bytes. Byte
            // order does not matter, since all eight end up in the same total.
            lanes += (word & kLowBytes) + (word >> 8 & kLowBytes);
        }
        for (int shift = 0; shift < 64; shift += 16)
            total += lanes >> shift & 0xFFFF;
    }
    for (; bytes != end; ++bytes)
        total += *bytes;
    // Keeps the sum modulo 65536, so 0xFFFF plus a byte of 2 gives 0x0001.
    return static_cast<uint16_t>(total);
}

} // namespace

ScsiCdrw::ScsiCdrw(const CdrwIdentity &identity, const FaultPlan &faults)
    : config_(identity), faults_(faults), flash_(identity.flash_path), staging_(kFlashBytes, 0) {}

// What a command asks of the layer around its handler.
enum CommandFlags : uint8_t {
    kReportsSense = 1 << 0, // reports the last command's sense and leaves it be
    // Answered whatever is pending (a UNIT ATTENTION, a disc spinning up),
    // as INQUIRY and REQUEST SENSE must be.
    kAnswersAnyway = 1 << 1,
};

struct ScsiCdrw::Command {
    uint8_t opcode;
    CommandPlan (ScsiCdrw::*handler)(const Packet &);
    uint8_t flags;
};

const ScsiCdrw::Command *ScsiCdrw::command_of(uint8_t opcode) {
    static const Command kCommands[] = {
        {kOpTestUnitReady, &ScsiCdrw::good, 0},
        {kOpRequestSense, &ScsiCdrw::request_sense, kReportsSense | kAnswersAnyway},
        {kOpInquiry, &ScsiCdrw::inquiry, kAnswersAnyway},
        {kOpStartStopUnit, &ScsiCdrw::good, 0}, // the tray moves, the drive reports good status
        {kOpModeSelect10, &ScsiCdrw::mode_select, 0},
        {kOpModeSense10, &ScsiCdrw::mode_sense, 0},
    };
    for (const Command &command : kCommands)
        if (command.opcode == opcode)
            return &command;
    return nullptr;
}

CommandPlan ScsiCdrw::start(const Packet &packet) {
    // Checked before anything else, so even a command that is refused below ends a download in
    // progress. The return value is dropped because only the reset is wanted; the stored sense
    // stays untouched.
    if (config_.abort_on_intervening && !accepted_.empty() && !is_upgrade(packet)) {
        refuse_download(SenseKey::NoSense, 0);
        aborted_ = true;
    }
    const Command *command = command_of(packet[0]);
    std::optional<Completion> refused;
    // An unknown opcode meets pending events too: it first gets the unit attention, and is refused
    // as invalid only once nothing is pending.
    if (!command || !(command->flags & kAnswersAnyway))
        refused = pending_event();
    // mode_select() notes the bank of an upgrade packet that gets through; one refused here never
    // reaches it, so its bank is noted now.
    if (refused && is_upgrade(packet))
        banks_.push_back(packet[6]);
    if (!refused && !command)
        refused = refusal(SenseKey::IllegalRequest, kAscInvalidOpcode);
    if (refused) {
        CommandPlan plan;
        plan.completion = done(*refused);
        return plan;
    }
    CommandPlan plan = (this->*command->handler)(packet);
    // A data-out command completes once its parameter data is in (finish).
    if (!(command->flags & kReportsSense) && plan.phase != DataPhase::Out)
        record(plan.completion);
    return plan;
}

// Each call uses up one queued attention, oldest first, and these go before the not-ready answer,
// which repeats for as long as the drive is becoming ready.
std::optional<Completion> ScsiCdrw::pending_event() {
    if (!attentions_.empty()) {
        const uint8_t asc = attentions_.front();
        attentions_.erase(attentions_.begin());
        return refusal(SenseKey::UnitAttention, asc);
    }
    if (becoming_ready_) {
        Completion completion = refusal(SenseKey::NotReady, kAscNotReady);
        completion.ascq = kAscqBecomingReady;
        return completion;
    }
    return std::nullopt;
}

CommandPlan ScsiCdrw::good(const Packet &) {
    return {};
}

CommandPlan ScsiCdrw::mode_select(const Packet &packet) {
    CommandPlan plan;
    plan.phase = DataPhase::Out;
    plan.data_out_length = be16(packet, 7);
    if (is_upgrade(packet))
        banks_.push_back(packet[6]);
    // With no bytes to wait for, the command ends here and start() records its result. An empty
    // upgrade packet also drops the banks accepted so far.
    if (plan.data_out_length == 0) {
        plan.phase = DataPhase::None;
        if (is_upgrade(packet))
            plan.completion = refuse_download(SenseKey::IllegalRequest, kAscParameterLength);
    }
    return plan;
}

Completion ScsiCdrw::finish(const Packet &packet, const std::vector<uint8_t> &data) {
    if (is_upgrade(packet))
        return done(download(packet, data));
    return done(Completion::good()); // mode parameters are taken as they come
}

void ScsiCdrw::record(const Completion &completion) {
    sense_ = completion;
}

Completion ScsiCdrw::done(Completion completion) {
    record(completion);
    return completion;
}

// The opcode alone is not enough: the configured signature must match from byte 2 on, otherwise
// this is an ordinary mode select whose parameters are ignored.
bool ScsiCdrw::is_upgrade(const Packet &packet) const {
    return packet[0] == kOpModeSelect10 &&
           std::equal(config_.signature.begin(), config_.signature.end(), packet.begin() + 2);
}

CommandPlan ScsiCdrw::inquiry(const Packet &packet) {
    CommandPlan plan;
    plan.phase = DataPhase::In;
    // Configured raw data replaces the built reply entirely, though the host's allocation length
    // still limits it.
    if (!config_.inquiry_data.empty()) {
        plan.data_in = truncated(config_.inquiry_data, packet[4]);
        return plan;
    }
    // Built at full size so that the fixed offsets below are in range, then cut to the configured
    // length; with a length of 36, bytes 36 and 37 drop out.
    std::vector<uint8_t> data(kInquiryMaxLength, 0);
    data[0] = kDeviceTypeCdrom;
    data[1] = kRemovable;
    data[3] = kAtapiVersionFormat;
    // Counts the bytes after this one, so a 36-byte reply says 31. It keeps that value when the
    // allocation length cuts the reply short.
    data[4] = static_cast<uint8_t>(std::max(config_.inquiry_length - 5, 0));
    std::copy(config_.vendor.begin(), config_.vendor.end(), data.begin() + 8);
    std::copy(config_.product.begin(), config_.product.end(), data.begin() + 16);
    std::copy(config_.revision.begin(), config_.revision.end(), data.begin() + 32);
    data[36] = config_.byte36;
    data[37] = config_.byte37;
    data.resize(static_cast<size_t>(config_.inquiry_length));
    plan.data_in = truncated(std::move(data), packet[4]);
    return plan;
}

CommandPlan ScsiCdrw::mode_sense(const Packet &packet) {
    CommandPlan plan;
    const uint8_t page = packet[2] & kPageCodeMask;
    if (page != kPageCapabilities && page != kAllPages) {
        plan.completion = refusal(SenseKey::IllegalRequest, kAscInvalidField);
        return plan;
    }
    plan.phase = DataPhase::In;
    if (!config_.mode_sense_data.empty()) {
        plan.data_in = truncated(config_.mode_sense_data, be16(packet, 7));
        return plan;
    }
    std::vector<uint8_t> data(kModeHeader10, 0);
    // The length field leaves out its own two bytes: 8 + 20 - 2 = 26.
    const size_t length = kModeHeader10 + kCapabilitiesPage.size() - 2;
    data[0] = static_cast<uint8_t>(length >> 8);
    data[1] = static_cast<uint8_t>(length);
    data[2] = kMediumTypeNoDisc;
    data.insert(data.end(), kCapabilitiesPage.begin(), kCapabilitiesPage.end());
    plan.data_in = truncated(std::move(data), be16(packet, 7));
    return plan;
}

std::array<uint8_t, kRequestSenseLength> fixed_sense(const Completion &completion) {
    std::array<uint8_t, kRequestSenseLength> sense{};
    sense[0] = kSenseCurrentFixed;
    sense[2] = static_cast<uint8_t>(completion.key);
    // Counts the bytes after byte 7, so 10 means 18 bytes of sense in all.
    sense[7] = kSenseAdditionalLength;
    sense[12] = completion.asc;
    sense[13] = completion.ascq;
    return sense;
}

CommandPlan ScsiCdrw::request_sense(const Packet &packet) {
    const std::array<uint8_t, kRequestSenseLength> sense = fixed_sense(sense_);
    std::vector<uint8_t> data(sense.begin(), sense.end());
    // With no sense of its own, the first pending attention is the report.
    if (!sense_.check() && !attentions_.empty()) {
        data[2] = static_cast<uint8_t>(SenseKey::UnitAttention);
        data[12] = attentions_.front();
        attentions_.erase(attentions_.begin());
    }
    // Sense is reported once: a second REQUEST SENSE finds none, or takes the next queued
    // attention.
    sense_ = Completion::good();
    CommandPlan plan;
    plan.phase = DataPhase::In;
    plan.data_in = truncated(std::move(data), packet[4]);
    return plan;
}

// Drops the whole download, not just the current bank, so the host must begin again at bank 0.
// Staged bytes may stay, as a new download overwrites them from the start.
Completion ScsiCdrw::refuse_download(SenseKey key, uint8_t asc) {
    accepted_.clear();
    sum_ = 0;
    return refusal(key, asc);
}

Completion ScsiCdrw::download(const Packet &packet, const std::vector<uint8_t> &data) {
    const uint8_t bank = packet[6];
    // After an intervening command has broken off a download, only bank 0 is let through, and it
    // clears the condition.
    if (aborted_ && bank != 0)
        return refuse_download(SenseKey::IllegalRequest, kAscCommandSequence);
    aborted_ = false;
    if (const std::optional<uint8_t> error = faults_.bank_refusal(bank)) {
        refuse_download(SenseKey::NoSense, 0);
        Completion refused = Completion::with_error(*error);
        refused.asc = kAscFirmwareRejected;
        return refused;
    }
    if (data.size() != kBankBytes)
        return refuse_download(SenseKey::IllegalRequest, kAscParameterLength);
    const size_t index = accepted_.size();
    // The count of accepted banks gives the next number: full banks run from 0 upwards, then comes
    // the specially numbered last one. A repeated or skipped bank therefore fails.
    const uint8_t expected = index < kFullBanks ? static_cast<uint8_t>(index) : kLastBankNumber;
    if (bank != expected)
        return refuse_download(SenseKey::NotReady, kAscFirmwareRejected);

    // The last bank is transferred at full bank length like the others, but only its leading part
    // is summed and staged.
    const size_t count = bank == kLastBankNumber ? kLastBankBytes : kBankBytes;
    const uint16_t sum = add_bytes(sum_, data.data(), count);
    // The packet carries the sum over all banks so far, not just this one. For 0x12AB, the
    // ten-byte form has room only for 0x12 in byte 9; otherwise bytes 9 and 10 hold 0x12 and 0xAB.
    const bool sum_differs =
        config_.ten_byte_cdb ? (sum >> 8) != packet[9] : sum != be16(packet, 9);
    if (sum_differs)
        return refuse_download(SenseKey::NotReady, kAscFirmwareRejected);
    // Stored only after the sum has matched.
    sum_ = sum;
    std::copy(data.begin(), data.begin() + static_cast<long>(count),
              staging_.begin() + static_cast<long>(index * kBankBytes));
    accepted_.push_back(bank);
    if (bank != kLastBankNumber)
        return Completion::good();

    // Program, then verify what the flash holds against what was received.
    Completion completion = Completion::good();
    const bool fails = faults_.flash_fails();
    flash_.program(staging_);
    // A planned fault spoils the flash after programming, so the comparison below finds a real
    // difference and reports the write error by the normal path.
    if (fails)
        flash_.invert(0);
    if (flash_.bytes() != staging_)
        completion = refusal(SenseKey::MediumError, kAscWriteError);
    else
        completion.commit_flash = true;
    // The programming time is reported for a failed verify as well as for a good one.
    completion.busy_us = static_cast<Micros>(config_.program_seconds * kMicrosPerSecond);
    accepted_.clear();
    sum_ = 0;
    return completion;
}

} // namespace emupc
