// One packet command through the system's SCSI pass-through: the packet,
// its data phase and length from the shared transfer state, the carrier's
// ending turned into the transport's 1 or 0 and into the failure text the
// link explains.
#include "atapi/catalogue.h"
#include "atapi/link.h"
#include "image/upgrade_page.h"
#include "ports/passthrough/carrier.h"
#include "ports/passthrough/command_log.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/dry_run.h"
#include "ports/passthrough/scsi.h"
#include "shared/progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace passthrough {

namespace {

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

// The carrier's call on a thread of its own; meanwhile this thread turns
// the busy indicator and notices an interruption.
Answer carry_watched(const Command &command, bool bank) {
    std::mutex guard;
    std::condition_variable finished;
    bool done = false;
    Answer answer;
    std::thread worker([&] {
        Answer carried = carry_or_copy(command);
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
            if (pending_interruption.load() != 0 && bank)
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
    const std::optional<Sense> fields = sense_of(sense, length);
    if (!fields) {
        core.failure = label + ": check condition without sense data";
        return;
    }
    // As an ATAPI drive's error register: the sense key in the upper bits.
    cdrw::errorcode = static_cast<uint8_t>(fields->key << 4);
    char text[32];
    std::snprintf(text, sizeof text, "sense %X/%02X/%02X", fields->key, fields->asc, fields->ascq);
    core.failure = label + ": " + text;
}

// 1 when the drive did what was asked; otherwise 0 with the failure text.
int judge(const Command &command, const Answer &answer, bool bank, const std::string &label,
          uint64_t lasted_ms) {
    if (answer.ending == Ending::failed || answer.ending == Ending::gone) {
        core.failure = label + ": " + answer.failure;
        if (answer.ending == Ending::gone && bank)
            core.gone_at_bank = cdrw::com[cdrw::PAGE_BANK];
        return 0;
    }
    // A real drive answers within its time-out or not at all: a call that
    // lasted that long is a system that gave up and says otherwise.
    if (answer.ending == Ending::no_answer || lasted_ms >= command.time_out_ms) {
        core.failure = label + ": no answer within " +
                       std::to_string(command.time_out_ms / MS_PER_SECOND) + " s";
        return 0;
    }
    if ((answer.status & STATUS_MASK) == SAM_CHECK_CONDITION || answer.check) {
        describe_sense(answer.sense, answer.sense_length, label);
        if (bank) {
            core.refused_bank = cdrw::com[cdrw::PAGE_BANK];
            const std::optional<Sense> fields = sense_of(answer.sense, answer.sense_length);
            core.refused_asc = fields ? fields->asc : 0;
        }
        return 0;
    }
    char text[64];
    if (answer.status != 0) {
        std::snprintf(text, sizeof text, ": status 0x%02X", answer.status);
        core.failure = label + text;
        return 0;
    }
    if (command.direction == Direction::in) {
        const uint32_t received =
            bytes_delivered(command.packet, command.data, command.length, answer.transferred);
        if (received < cdrw::byte_count_save)
            cdrw::byte_count_save = received;
    }
    // A full count does not show that the data went out, but a smaller one
    // shows that not all of it did.
    if (command.direction == Direction::out && answer.transferred < command.length) {
        std::snprintf(text, sizeof text, ": the drive took %u of %u bytes",
                      static_cast<unsigned>(answer.transferred),
                      static_cast<unsigned>(command.length));
        core.failure = label + text;
        return 0;
    }
    return 1;
}

} // namespace

} // namespace passthrough

namespace cdrw {

int send_atapi_cmd() {
    using namespace passthrough;
    core.failure.clear();
    core.refused_bank = -1;
    if (cur_io_type != IO_NONE && cur_io_type != IO_DATA_IN && cur_io_type != IO_DATA_OUT) {
        platform::printf("Error in Configure !!\n");
        return 0;
    }
    if (core.current_drive < 0 || !is_open(static_cast<unsigned>(core.current_drive))) {
        core.failure = "no drive is open";
        return 0;
    }
    const bool bank = is_bank_packet(com);
    const std::string label = command_label(bank);

    uint8_t packet[PACKET_SIZE];
    std::memcpy(packet, com, sizeof packet);
    Command command;
    command.position = static_cast<unsigned>(core.current_drive);
    command.packet = packet;
    command.time_out_ms = is_last_bank_packet(com) ? LAST_BANK_TIME_OUT_MS : COMMAND_TIME_OUT_MS;
    const uint32_t length = byte_count_save < RECEIVE_MEM_SIZE ? byte_count_save : RECEIVE_MEM_SIZE;
    if (length > 0 && cur_io_type != IO_NONE) {
        command.length = length;
        command.data = receive_mem;
        command.direction = cur_io_type == IO_DATA_IN ? Direction::in : Direction::out;
    }

    if (bank)
        core.ending = exit_status::UPGRADE_FAILED;
    const uint64_t start = core.command_clock();
    const Answer answer = carry_watched(command, bank);
    const uint64_t lasted = core.command_clock() - start;
    const int status = judge(command, answer, bank, label, lasted);
    log_command(command, answer, start, lasted);
    if (status == 1 && com[0] == OP_INQUIRY)
        log_drive(command.position, command.data, byte_count_save);
    if (status == 1 && is_last_bank_packet(com)) {
        core.upgraded += 1;
        core.ending = exit_status::UPGRADED;
    }
    if (!bank)
        act_on_interruption();
    return status;
}

} // namespace cdrw
