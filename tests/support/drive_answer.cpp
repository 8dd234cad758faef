/*
 * Takes a packet command through the emulated drive in two steps: start plans it, and a plan with
 * a data-out phase is ended by finish, whose completion replaces the plan's.
 */
#include "drive_answer.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace support {

namespace {
constexpr uint8_t PADDING = 0x5A;
} // namespace

emupc::Completion answer_packet(emupc::ScsiCdrw &drive, const uint8_t *cdb, size_t cdb_length,
                                Flow flow, uint8_t *data, uint32_t length) {
    // A CDB shorter than the packet leaves zeros behind it; a longer one is cut to the packet's
    // size.
    emupc::Packet packet{};
    std::copy(cdb, cdb + std::min(cdb_length, packet.size()), packet.begin());
    emupc::CommandPlan plan = drive.start(packet);
    emupc::Completion completion = plan.completion;
    if (plan.phase == emupc::DataPhase::In && flow == Flow::in) {
        // With 36 bytes planned and a length of 96, 36 are copied and 60 padded; a plan longer
        // than the buffer is cut.
        const size_t count = std::min<size_t>(plan.data_in.size(), length);
        std::copy(plan.data_in.begin(), plan.data_in.begin() + static_cast<long>(count), data);
        // As a bridge that pads a short reply does: the buffer filled and
        // nothing said of what was left over.
        std::fill(data + count, data + length, PADDING);
    } else if (plan.phase == emupc::DataPhase::Out) {
        // Stays empty when the caller's flow is not out, so the drive is finished without data.
        std::vector<uint8_t> out;
        if (flow == Flow::out)
            out.assign(data, data + std::min<size_t>(length, plan.data_out_length));
        completion = drive.finish(packet, out);
        // The call returns once the drive's busy time is over.
        if (completion.commit_flash)
            drive.commit_flash();
    }
    return completion;
}

emupc::Completion invalid_opcode() {
    emupc::Completion refusal;
    refusal.key = emupc::SenseKey::IllegalRequest;
    refusal.asc = ASC_INVALID_OPCODE;
    return refusal;
}

std::string hex(const uint8_t *bytes, size_t count) {
    std::string text;
    // Two digits and the terminating null.
    char two[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += two;
    }
    return text;
}

void answer_other(emupc::ScsiCdrw &drive, const emupc::Packet &packet) {
    const emupc::CommandPlan plan = drive.start(packet);
    if (plan.phase == emupc::DataPhase::Out)
        drive.finish(packet, {});
}

} // namespace support
