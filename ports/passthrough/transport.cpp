// One packet command through the system's SCSI pass-through: the packet,
// its data phase and length from the shared transfer state, the carrier's
// ending turned into the transport's 1 or 0 and into the failure text the
// back end shows.
#include "atapi/transport.h"
#include "atapi/catalogue.h"
#include "atapi/upgrade_signature.h"
#include "carrier.h"
#include "core.h"
#include "shared/progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace passthrough {

namespace {

constexpr uint8_t STATUS_MASK = 0x7E;         // the SAM status without reserved bits
constexpr uint8_t SAM_CHECK_CONDITION = 0x02; // sense data describes the failure

// Sense data formats: fixed (key in byte 2, ASC/ASCQ in 12/13) and
// descriptor (key, ASC, ASCQ in bytes 1 to 3).
constexpr uint8_t SENSE_RESPONSE_MASK = 0x7F;
constexpr uint8_t SENSE_FIXED_CURRENT = 0x70;
constexpr uint8_t SENSE_FIXED_DEFERRED = 0x71;
constexpr uint8_t SENSE_DESCRIPTOR_CURRENT = 0x72;
constexpr uint8_t SENSE_DESCRIPTOR_DEFERRED = 0x73;
constexpr uint8_t SENSE_KEY_MASK = 0x0F;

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

// The carrier's call on a thread of its own; meanwhile this thread turns
// the busy indicator and notices an interruption.
Answer carry_watched(const Command &command, bool bank) {
    std::mutex guard;
    std::condition_variable finished;
    bool done = false;
    Answer answer;
    std::thread worker([&] {
        Answer carried = carry(command);
        const std::lock_guard<std::mutex> lock(guard);
        answer = std::move(carried);
        done = true;
        finished.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(guard);
        for (;;) {
            const bool answered = finished.wait_for(
                lock, std::chrono::milliseconds(INDICATOR_PERIOD_MS), [&] { return done; });
            if (pending_interruption != 0 && bank)
                show_notice();
            if (answered)
                break;
            cdrw::ShowStatics(0);
        }
    }
    worker.join();
    return answer;
}

void describe_sense(const uint8_t *sense, int length, const std::string &label) {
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
        failure = label + ": check condition without sense data";
        return;
    }
    // As an ATAPI drive's error register: the sense key in the upper bits.
    cdrw::errorcode = static_cast<uint8_t>(key << 4);
    char text[32];
    std::snprintf(text, sizeof text, "sense %X/%02X/%02X", key, asc, ascq);
    failure = label + ": " + text;
}

// The bytes a data-in command delivered. INQUIRY states its own length;
// elsewhere the system's count is all there is.
uint32_t bytes_received(const Command &command, const Answer &answer) {
    if (cdrw::com[0] == cdrw::OP_INQUIRY && command.length > INQUIRY_ADDITIONAL_LENGTH) {
        const uint32_t stated = cdrw::receive_mem[INQUIRY_ADDITIONAL_LENGTH] + INQUIRY_HEADER;
        return stated < command.length ? stated : command.length;
    }
    return answer.transferred < command.length ? answer.transferred : command.length;
}

// 1 when the drive did what was asked; otherwise 0 with the failure text.
int judge(const Command &command, const Answer &answer, const std::string &label,
          uint64_t lasted_ms) {
    if (answer.ending == Ending::failed) {
        failure = label + ": " + answer.failure;
        return 0;
    }
    // A real drive answers within its time-out or not at all: a call that
    // lasted that long is a system that gave up and says otherwise.
    if (answer.ending == Ending::no_answer || lasted_ms >= command.time_out_ms) {
        failure = label + ": no answer within " +
                  std::to_string(command.time_out_ms / MS_PER_SECOND) + " s";
        return 0;
    }
    if ((answer.status & STATUS_MASK) == SAM_CHECK_CONDITION || answer.check) {
        describe_sense(answer.sense, answer.sense_length, label);
        return 0;
    }
    char text[64];
    if (answer.status != 0) {
        std::snprintf(text, sizeof text, ": status 0x%02X", answer.status);
        failure = label + text;
        return 0;
    }
    if (command.direction == Direction::in) {
        const uint32_t received = bytes_received(command, answer);
        if (received < cdrw::byte_count_save)
            cdrw::byte_count_save = received;
    }
    // A full count does not show that the data went out, but a smaller one
    // shows that not all of it did.
    if (command.direction == Direction::out && answer.transferred < command.length) {
        std::snprintf(text, sizeof text, ": the drive took %u of %u bytes",
                      static_cast<unsigned>(answer.transferred),
                      static_cast<unsigned>(command.length));
        failure = label + text;
        return 0;
    }
    return 1;
}

} // namespace

} // namespace passthrough

namespace cdrw {

int send_atapi_cmd() {
    using namespace passthrough;
    failure.clear();
    if (cur_io_type != IO_NONE && cur_io_type != IO_DATA_IN && cur_io_type != IO_DATA_OUT) {
        platform::printf("Error in Configure !!\n");
        return 0;
    }
    if (current_drive < 0 || !is_open(static_cast<unsigned>(current_drive))) {
        failure = "no drive is open";
        return 0;
    }
    const bool bank = is_bank();
    const std::string label = command_label(bank);

    uint8_t packet[PACKET_SIZE];
    std::memcpy(packet, com, sizeof packet);
    Command command;
    command.packet = packet;
    command.time_out_ms =
        bank && com[PAGE_BANK] == LAST_BANK_NUMBER ? LAST_BANK_TIME_OUT_MS : COMMAND_TIME_OUT_MS;
    const uint32_t length = byte_count_save < RECEIVE_MEM_SIZE ? byte_count_save : RECEIVE_MEM_SIZE;
    if (length > 0 && cur_io_type != IO_NONE) {
        command.length = length;
        command.data = receive_mem;
        command.direction = cur_io_type == IO_DATA_IN ? Direction::in : Direction::out;
    }

    const uint64_t start = command_clock();
    const Answer answer = carry_watched(command, bank);
    const int status = judge(command, answer, label, command_clock() - start);
    if (!bank)
        act_on_interruption();
    return status;
}

} // namespace cdrw
