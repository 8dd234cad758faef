// One packet command through IOCTL_SCSI_PASS_THROUGH_DIRECT on the drive
// letter's handle, from a buffer aligned as the adapter wants, and what
// Windows returned said as the core's answer.
#include "ports/passthrough/carrier.h"
#include "ports/windows/win_api.h"
#include "ports/windows/win_state.h"
#include "shared/globals.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t PACKET_LENGTH = 12; // all twelve bytes, as an ATAPI drive takes them
constexpr uint32_t PAGE_SIZE = 4096;  // alignment when the adapter does not say

struct PassThroughWithSense {
    win::PassThroughDirect request;
    uint32_t filler; // keeps the sense at an aligned offset
    uint8_t sense[passthrough::SENSE_BUFFER_SIZE];
};

// The adapter's alignment for the data, where it answers; a page otherwise
// (Wine answers no storage property on a drive letter).
uint32_t data_alignment(win::Handle handle) {
    win::PropertyQuery query{};
    query.PropertyId = static_cast<decltype(query.PropertyId)>(win::ADAPTER_PROPERTY);
    query.QueryType = static_cast<decltype(query.QueryType)>(win::STANDARD_QUERY);
    win::AdapterDescriptor adapter{};
    uint32_t returned = 0;
    uint32_t error = 0;
    if (!win::state().system->control(handle, win::CONTROL_QUERY_PROPERTY, &query, sizeof query,
                                      &adapter, sizeof adapter, returned, error) ||
        returned < offsetof(win::AdapterDescriptor, AlignmentMask) + sizeof adapter.AlignmentMask)
        return PAGE_SIZE;
    const uint32_t wanted = adapter.AlignmentMask + 1;
    return wanted > PAGE_SIZE ? wanted : PAGE_SIZE;
}

// The data buffer of every command: the largest block at an alignment the
// adapter takes.
class AlignedBuffer {
  public:
    uint8_t *at(uint32_t alignment) {
        if (alignment != alignment_) {
            alignment_ = alignment;
            storage_.assign(cdrw::RECEIVE_MEM_SIZE + alignment, 0);
        }
        const auto address = reinterpret_cast<uintptr_t>(storage_.data());
        return storage_.data() + (alignment - address % alignment) % alignment;
    }

  private:
    std::vector<uint8_t> storage_;
    uint32_t alignment_ = 0;
};

AlignedBuffer buffer;

} // namespace

namespace win {

void say_result(const Result &result, passthrough::Answer &answer) {
    using passthrough::Ending;
    answer.system = result_words(result);
    if (!result.done) {
        if (result.error == ERROR_CODE_SEM_TIMEOUT) {
            answer.ending = Ending::no_answer;
            return;
        }
        answer.failure = reason(result.error);
        // A USB drive pulled out.
        if (result.error == ERROR_CODE_DEVICE_NOT_CONNECTED ||
            result.error == ERROR_CODE_NO_SUCH_DEVICE)
            answer.ending = Ending::gone;
        return;
    }
    const PassThroughDirect &request = result.request;
    answer.ending = Ending::completed;
    answer.status = request.ScsiStatus;
    const uint32_t sense_length = request.SenseInfoLength;
    answer.sense_length =
        static_cast<int>(sense_length < result.sense_room ? sense_length : result.sense_room);
    std::memcpy(answer.sense, result.sense, result.sense_room);
    answer.transferred = request.DataTransferLength;
}

} // namespace win

namespace passthrough {

Answer carry(const Command &command) {
    win::State &st = win::state();
    win::Drive &drive = st.drives[command.position];
    const win::Handle handle = drive.handle;
    if (drive.alignment == 0)
        drive.alignment = data_alignment(handle);
    uint8_t *data = command.length > 0 ? buffer.at(drive.alignment) : nullptr;
    if (command.direction == Direction::out)
        std::memcpy(data, command.data, command.length);
    else if (data != nullptr)
        std::memset(data, 0, command.length);

    PassThroughWithSense sptd{};
    sptd.request.Length = sizeof sptd.request;
    sptd.request.CdbLength = PACKET_LENGTH;
    std::memcpy(sptd.request.Cdb, command.packet, PACKET_LENGTH);
    sptd.request.SenseInfoLength = sizeof sptd.sense;
    sptd.request.SenseInfoOffset = offsetof(PassThroughWithSense, sense);
    sptd.request.DataIn = command.direction == Direction::in    ? win::DATA_IN
                          : command.direction == Direction::out ? win::DATA_OUT
                                                                : win::DATA_NONE;
    sptd.request.DataTransferLength = command.length;
    sptd.request.DataBuffer = data;
    sptd.request.TimeOutValue = (command.time_out_ms + MS_PER_SECOND - 1) / MS_PER_SECOND;

    uint32_t returned = 0;
    uint32_t error = 0;
    const bool done = st.system->control(handle, win::CONTROL_PASS_THROUGH_DIRECT, &sptd,
                                         sizeof sptd, &sptd, sizeof sptd, returned, error);
    Answer answer;
    win::say_result({done, error, sptd.request, sptd.sense, sizeof sptd.sense}, answer);
    if (!done)
        return answer;
    if (command.direction == Direction::in)
        std::memcpy(command.data, data, command.length);
    return answer;
}

} // namespace passthrough
