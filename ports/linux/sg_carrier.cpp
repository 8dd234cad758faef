// One packet command through SG_IO on the selected drive's node, and what
// the kernel returned said as the core's answer.
#include "ports/linux/sg_state.h"
#include "ports/linux/sg_wire.h"
#include "ports/passthrough/carrier.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// What the kernel is told of the packet: always all twelve bytes, as an
// ATAPI drive takes them.
constexpr unsigned char PACKET_LENGTH = 12;

} // namespace

namespace sg {

uint32_t bytes_moved(const sg_io_hdr_t &header) {
    if (header.resid <= 0)
        return header.dxfer_len;
    const uint32_t resid = static_cast<uint32_t>(header.resid);
    return resid < header.dxfer_len ? header.dxfer_len - resid : 0;
}

} // namespace sg

namespace sg {

void say_result(const Result &result, passthrough::Answer &answer) {
    using passthrough::Ending;
    const sg_io_hdr_t &header = result.header;
    answer.system = result_words(result);
    // A USB drive pulled out: the node answers ENODEV, or the host adapter
    // says it lost the device.
    if (result.returned < 0) {
        answer.failure = std::strerror(result.error);
        if (result.error == ENODEV)
            answer.ending = Ending::gone;
        return;
    }
    const uint16_t driver = header.driver_status & DRIVER_BYTE_MASK;
    // Whatever else the driver says: the adapter lost the device.
    const bool gone = header.host_status == HOST_NO_CONNECT;
    if (!gone && (header.host_status == HOST_TIME_OUT || driver == DRIVER_TIME_OUT)) {
        answer.ending = Ending::no_answer;
        return;
    }
    char text[64];
    if (header.host_status != 0) {
        std::snprintf(text, sizeof text, "host status 0x%02X", header.host_status);
        answer.failure = text;
        if (gone)
            answer.ending = Ending::gone;
        return;
    }
    answer.check = (header.status & STATUS_MASK) == SAM_CHECK_CONDITION ||
                   (driver == DRIVER_SENSE && header.sb_len_wr > 0);
    if (!answer.check && driver != 0) {
        std::snprintf(text, sizeof text, "driver status 0x%02X", header.driver_status);
        answer.failure = text;
        return;
    }
    answer.ending = Ending::completed;
    answer.status = header.status;
    answer.sense_length = header.sb_len_wr;
    answer.transferred = bytes_moved(header);
}

} // namespace sg

namespace passthrough {

// The three signals are blocked on this thread, so that none interrupts
// the ioctl (the sg driver would send the command again on a restart).
Answer carry(const Command &command) {
    sigset_t guarded;
    sigemptyset(&guarded);
    sigaddset(&guarded, SIGINT);
    sigaddset(&guarded, SIGTERM);
    sigaddset(&guarded, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &guarded, nullptr);

    sg::State &st = sg::state();
    uint8_t packet[PACKET_LENGTH];
    std::memcpy(packet, command.packet, sizeof packet);
    Answer answer;
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.cmd_len = PACKET_LENGTH;
    header.cmdp = packet;
    header.mx_sb_len = sizeof answer.sense;
    header.sbp = answer.sense;
    header.timeout = command.time_out_ms;
    header.dxfer_len = command.length;
    header.dxferp = command.data;
    header.dxfer_direction = command.direction == Direction::in    ? SG_DXFER_FROM_DEV
                             : command.direction == Direction::out ? SG_DXFER_TO_DEV
                                                                   : SG_DXFER_NONE;
    const int returned = st.pass_through->io(st.drives[command.position].fd, header);
    sg::say_result({returned, returned < 0 ? errno : 0, header}, answer);
    return answer;
}

} // namespace passthrough
