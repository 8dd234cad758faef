// One packet command through SG_IO: the packet, its data phase and length
// from the shared transfer state, the kernel's verdict turned into the
// transport's 1 or 0 and into the failure text the back end shows.
#include "atapi/catalogue.h"
#include "atapi/transport.h"
#include "image/upgrade_page.h"
#include "ports/linux/sg_state.h"
#include "ports/linux/sg_wire.h"
#include "shared/progress.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace sg {

namespace {

constexpr int SENSE_BUFFER_SIZE = 32;

// What the kernel is told of the packet: always all twelve bytes, as an
// ATAPI drive takes them.
constexpr unsigned char PACKET_LENGTH = cdrw::PACKET_SIZE;

// INQUIRY's additional length: the data's length is byte 4 plus the five
// bytes before it.
constexpr int INQUIRY_ADDITIONAL_LENGTH = 4;
constexpr uint32_t INQUIRY_HEADER = 5;

constexpr unsigned MS_PER_SECOND = 1000;

// A bank by its number; any other command by the catalogue's name for it.
std::string command_label(bool bank) {
    char text[64];
    if (bank)
        std::snprintf(text, sizeof text, "Bank %02X", cdrw::com[cdrw::PAGE_BANK]);
    else if (cdrw::com_name[0] != '\0')
        std::snprintf(text, sizeof text, "%s", cdrw::com_name);
    else
        std::snprintf(text, sizeof text, "Command %02X", cdrw::com[0]);
    return text;
}

struct Result {
    int value = 0;
    int error = 0;
};

// The ioctl in a thread of its own with the three signals blocked there, so
// that neither interrupts it (the sg driver would send the command again
// on a restart); meanwhile this thread turns the busy indicator and notices
// a signal.
Result carry(int fd, sg_io_hdr_t &header, bool bank) {
    PassThrough &pass_through = *state().pass_through;
    Result result;
    const int done = ::eventfd(0, EFD_CLOEXEC);
    sigset_t guarded;
    sigset_t previous;
    sigemptyset(&guarded);
    sigaddset(&guarded, SIGINT);
    sigaddset(&guarded, SIGTERM);
    sigaddset(&guarded, SIGHUP);
    if (done < 0) {
        pthread_sigmask(SIG_BLOCK, &guarded, &previous);
        result.value = pass_through.io(fd, header);
        result.error = errno;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return result;
    }
    pthread_sigmask(SIG_BLOCK, &guarded, &previous);
    std::thread worker([&] {
        result.value = pass_through.io(fd, header);
        result.error = errno;
        const uint64_t one = 1;
        while (::write(done, &one, sizeof one) < 0 && errno == EINTR) {
        }
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    for (;;) {
        pollfd ready{done, POLLIN, 0};
        const int polled = ::poll(&ready, 1, INDICATOR_PERIOD_MS);
        if (pending_signal != 0 && bank)
            show_notice();
        if (polled > 0)
            break;
        if (polled == 0)
            cdrw::ShowStatics(0);
    }
    worker.join();
    ::close(done);
    return result;
}

void describe_sense(const unsigned char *sense, int length, const std::string &label) {
    const std::optional<Sense> fields = sense_of(sense, length);
    if (!fields) {
        state().failure = label + ": check condition without sense data";
        return;
    }
    // As an ATAPI drive's error register: the sense key in the upper bits.
    cdrw::errorcode = static_cast<uint8_t>(fields->key << 4);
    char text[32];
    std::snprintf(text, sizeof text, "sense %X/%02X/%02X", fields->key, fields->asc, fields->ascq);
    state().failure = label + ": " + text;
}

} // namespace

std::optional<Sense> sense_of(const unsigned char *sense, int length) {
    const uint8_t response = length > 0 ? sense[0] & SENSE_RESPONSE_MASK : 0;
    Sense fields;
    if ((response == SENSE_FIXED_CURRENT || response == SENSE_FIXED_DEFERRED) &&
        length > SENSE_FIXED_KEY) {
        fields.key = sense[SENSE_FIXED_KEY] & SENSE_KEY_MASK;
        fields.asc = length > SENSE_FIXED_ASC ? sense[SENSE_FIXED_ASC] : 0;
        fields.ascq = length > SENSE_FIXED_ASCQ ? sense[SENSE_FIXED_ASCQ] : 0;
        return fields;
    }
    if ((response == SENSE_DESCRIPTOR_CURRENT || response == SENSE_DESCRIPTOR_DEFERRED) &&
        length > 3) {
        fields.key = sense[1] & SENSE_KEY_MASK;
        fields.asc = sense[2];
        fields.ascq = sense[3];
        return fields;
    }
    return std::nullopt;
}

uint32_t bytes_received(const sg_io_hdr_t &header) {
    const auto *data = static_cast<const unsigned char *>(header.dxferp);
    if (header.cmdp[0] == cdrw::OP_INQUIRY && header.dxfer_len > INQUIRY_ADDITIONAL_LENGTH) {
        const uint32_t stated = data[INQUIRY_ADDITIONAL_LENGTH] + INQUIRY_HEADER;
        return stated < header.dxfer_len ? stated : header.dxfer_len;
    }
    if (header.resid <= 0)
        return header.dxfer_len;
    const uint32_t resid = static_cast<uint32_t>(header.resid);
    return resid < header.dxfer_len ? header.dxfer_len - resid : 0;
}

} // namespace sg

namespace cdrw {

int send_atapi_cmd() {
    sg::State &st = sg::state();
    st.failure.clear();
    st.refused_bank = -1;
    if (cur_io_type != IO_NONE && cur_io_type != IO_DATA_IN && cur_io_type != IO_DATA_OUT) {
        platform::printf("Error in Configure !!\n");
        return 0;
    }
    if (st.current < 0 || st.drives[st.current].fd < 0) {
        st.failure = "no drive is open";
        return 0;
    }
    const bool bank = is_bank_packet(com);
    const std::string label = sg::command_label(bank);
    const unsigned time_out_ms =
        is_last_bank_packet(com) ? sg::LAST_BANK_TIME_OUT_MS : sg::COMMAND_TIME_OUT_MS;
    const uint32_t length = byte_count_save < RECEIVE_MEM_SIZE ? byte_count_save : RECEIVE_MEM_SIZE;

    unsigned char packet[PACKET_SIZE];
    std::memcpy(packet, com, sizeof packet);
    unsigned char sense[sg::SENSE_BUFFER_SIZE] = {};
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.cmd_len = sg::PACKET_LENGTH;
    header.cmdp = packet;
    header.mx_sb_len = sizeof sense;
    header.sbp = sense;
    header.timeout = time_out_ms;
    header.dxfer_len = length;
    header.dxferp = length > 0 ? receive_mem : nullptr;
    if (length == 0 || cur_io_type == IO_NONE)
        header.dxfer_direction = SG_DXFER_NONE;
    else
        header.dxfer_direction = cur_io_type == IO_DATA_IN ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    if (header.dxfer_direction == SG_DXFER_NONE) {
        header.dxfer_len = 0;
        header.dxferp = nullptr;
    }

    const sg::Result result = sg::carry(st.drives[st.current].fd, header, bank);
    const int status = [&] {
        if (result.value < 0) {
            st.failure = label + ": " + std::strerror(result.error);
            return 0;
        }
        const uint16_t driver = header.driver_status & sg::DRIVER_BYTE_MASK;
        if (header.host_status == sg::HOST_TIME_OUT || driver == sg::DRIVER_TIME_OUT) {
            st.failure = label + ": no answer within " +
                         std::to_string(time_out_ms / sg::MS_PER_SECOND) + " s";
            return 0;
        }
        char text[64];
        if (header.host_status != 0) {
            std::snprintf(text, sizeof text, ": host status 0x%02X", header.host_status);
            st.failure = label + text;
            return 0;
        }
        if ((header.status & sg::STATUS_MASK) == sg::SAM_CHECK_CONDITION ||
            (driver == sg::DRIVER_SENSE && header.sb_len_wr > 0)) {
            sg::describe_sense(sense, header.sb_len_wr, label);
            if (bank)
                st.refused_bank = com[cdrw::PAGE_BANK];
            return 0;
        }
        if (driver != 0) {
            std::snprintf(text, sizeof text, ": driver status 0x%02X", header.driver_status);
            st.failure = label + text;
            return 0;
        }
        if (header.status != 0) {
            std::snprintf(text, sizeof text, ": status 0x%02X", header.status);
            st.failure = label + text;
            return 0;
        }
        if (header.dxfer_direction == SG_DXFER_FROM_DEV) {
            const uint32_t received = sg::bytes_received(header);
            if (received < byte_count_save)
                byte_count_save = received;
        }
        // A residual count of zero does not show that the data went out,
        // but one above zero shows that not all of it did.
        if (header.dxfer_direction == SG_DXFER_TO_DEV && header.resid > 0) {
            std::snprintf(text, sizeof text, ": the drive took %u of %u bytes",
                          header.dxfer_len - static_cast<unsigned>(header.resid), header.dxfer_len);
            st.failure = label + text;
            return 0;
        }
        return 1;
    }();
    if (!bank)
        sg::act_on_signal();
    return status;
}

} // namespace cdrw
