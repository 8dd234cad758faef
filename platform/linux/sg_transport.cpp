// One packet command through SG_IO: the packet, its data phase and length
// from the shared transfer state, the kernel's verdict turned into the
// transport's 1 or 0 and into the failure text the back end shows.
#include "atapi/catalogue.h"
#include "atapi/transport.h"
#include "atapi/upgrade_signature.h"
#include "sg_state.h"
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

// SG_IO's status words.
constexpr uint8_t STATUS_MASK = 0x7E;         // the SAM status without reserved bits
constexpr uint8_t SAM_CHECK_CONDITION = 0x02; // sense data describes the failure
constexpr uint16_t HOST_TIME_OUT = 0x03;      // DID_TIME_OUT
constexpr uint16_t DRIVER_BYTE_MASK = 0x0F;   // the driver byte without suggestions
constexpr uint16_t DRIVER_TIME_OUT = 0x06;    // DRIVER_TIMEOUT
constexpr uint16_t DRIVER_SENSE = 0x08;       // sense data was written

// Sense data formats: fixed (key in byte 2, ASC/ASCQ in 12/13) and
// descriptor (key, ASC, ASCQ in bytes 1 to 3).
constexpr uint8_t SENSE_RESPONSE_MASK = 0x7F;
constexpr uint8_t SENSE_FIXED_CURRENT = 0x70;
constexpr uint8_t SENSE_FIXED_DEFERRED = 0x71;
constexpr uint8_t SENSE_DESCRIPTOR_CURRENT = 0x72;
constexpr uint8_t SENSE_DESCRIPTOR_DEFERRED = 0x73;
constexpr uint8_t SENSE_KEY_MASK = 0x0F;
constexpr int SENSE_BUFFER_SIZE = 32;

// What the kernel is told of the packet: always all twelve bytes, as an
// ATAPI drive takes them.
constexpr unsigned char PACKET_LENGTH = cdrw::PACKET_SIZE;

// INQUIRY's additional length: the data's length is byte 4 plus the five
// bytes before it.
constexpr int INQUIRY_ADDITIONAL_LENGTH = 4;
constexpr uint32_t INQUIRY_HEADER = 5;

// The vendor MODE SELECT that carries a bank: its signature bytes and bank.
constexpr int PAGE_SIGNATURE = 2;
constexpr int PAGE_BANK = 6;
constexpr uint8_t LAST_BANK_NUMBER = 0xFF;
constexpr unsigned MS_PER_SECOND = 1000;

bool is_bank() {
    return cdrw::com[0] == cdrw::OP_MODE_SELECT_10 &&
           std::memcmp(cdrw::com + PAGE_SIGNATURE, cdrw::UPGRADE_SIGNATURE,
                       sizeof cdrw::UPGRADE_SIGNATURE) == 0;
}

// A bank by its number; any other command by the catalogue's name for it.
std::string command_label(bool bank) {
    char text[64];
    if (bank)
        std::snprintf(text, sizeof text, "Bank %02X", cdrw::com[PAGE_BANK]);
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
    const uint8_t response = length > 0 ? sense[0] & SENSE_RESPONSE_MASK : 0;
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    if ((response == SENSE_FIXED_CURRENT || response == SENSE_FIXED_DEFERRED) && length > 2) {
        key = sense[2] & SENSE_KEY_MASK;
        asc = length > 12 ? sense[12] : 0;
        ascq = length > 13 ? sense[13] : 0;
    } else if ((response == SENSE_DESCRIPTOR_CURRENT || response == SENSE_DESCRIPTOR_DEFERRED) &&
               length > 3) {
        key = sense[1] & SENSE_KEY_MASK;
        asc = sense[2];
        ascq = sense[3];
    } else {
        state().failure = label + ": check condition without sense data";
        return;
    }
    // As an ATAPI drive's error register: the sense key in the upper bits.
    cdrw::errorcode = static_cast<uint8_t>(key << 4);
    char text[32];
    std::snprintf(text, sizeof text, "sense %X/%02X/%02X", key, asc, ascq);
    state().failure = label + ": " + text;
}

// The bytes a data-in command delivered. INQUIRY states its own length;
// elsewhere the residual count is all there is.
uint32_t bytes_received(const sg_io_hdr_t &header) {
    if (cdrw::com[0] == cdrw::OP_INQUIRY && header.dxfer_len > INQUIRY_ADDITIONAL_LENGTH) {
        const uint32_t stated = cdrw::receive_mem[INQUIRY_ADDITIONAL_LENGTH] + INQUIRY_HEADER;
        return stated < header.dxfer_len ? stated : header.dxfer_len;
    }
    if (header.resid <= 0)
        return header.dxfer_len;
    const uint32_t resid = static_cast<uint32_t>(header.resid);
    return resid < header.dxfer_len ? header.dxfer_len - resid : 0;
}

} // namespace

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
    const bool bank = sg::is_bank();
    const std::string label = sg::command_label(bank);
    const unsigned time_out_ms = bank && com[sg::PAGE_BANK] == sg::LAST_BANK_NUMBER
                                     ? sg::LAST_BANK_TIME_OUT_MS
                                     : sg::COMMAND_TIME_OUT_MS;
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
                st.refused_bank = com[sg::PAGE_BANK];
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
