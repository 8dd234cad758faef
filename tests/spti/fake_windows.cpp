/*
 * Plays Windows' device calls for the tests, with an emulated CD-RW behind each drive letter.
 * open() hands out a handle that control() and close() map back to its letter; control() answers
 * the volume and adapter queries itself and sends pass-through requests to Impl::pass_through().
 * There the letter's planned faults are tried in a fixed order before the emulated drive sees the
 * command. Opens, closes, locks and commands are logged as they come, and a simulated clock stands
 * in for waiting.
 */
#include "fake_windows.h"

#include "emupc/scsi_cdrw.h"
#include "ports/passthrough/core.h"
#include "ports/windows/win_api.h"
#include "ports/windows/win_state.h"
#include "tests/support/drive_answer.h"
#include "tests/support/passthrough_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

namespace spti_test {

namespace {

using namespace support;

constexpr uint32_t PAGE = 4096;
constexpr uint32_t MS_PER_SECOND = 1000;
constexpr uint32_t TRUNCATED_SENSE_LENGTH = 18;

// Simulated time, shared by the whole process. It moves only when a command goes unanswered, so a
// test of a long time-out need not wait for it.
std::atomic<uint64_t> windows_time_ms{0};

uint64_t windows_milliseconds() {
    return windows_time_ms.load();
}

// An unset bank matches nothing. The opcode is checked as well, because the byte at PAGE_BANK
// means a bank only in a MODE SELECT(10).
bool matches(const std::optional<int> &bank, const emupc::Packet &packet) {
    return packet[0] == OP_MODE_SELECT_10 && bank && *bank == packet[PAGE_BANK];
}

} // namespace

struct FakeWindows::Impl {
    std::vector<FakeLetter> letters;
    // Each drive is built with a reference to its plan. The unique_ptr keeps the plan's address
    // fixed while the vector grows, and declared before drives, the plans are destroyed after
    // them.
    std::vector<std::unique_ptr<emupc::SettingsPlan>> faults;
    std::vector<std::unique_ptr<emupc::ScsiCdrw>> drives;
    std::vector<bool> asked; // a pass-through reached the letter
    // Handles are the addresses of these markers, one per open.
    std::map<win::Handle, size_t> handles;
    // Markers are kept after close() so that no later open can get the same address. A stale
    // handle therefore stays unknown instead of reaching another letter.
    std::vector<std::unique_ptr<char>> markers;
    std::ofstream log;

    // Flushed line by line, so the log is complete up to the last event even if the process ends
    // abruptly.
    void note(const std::string &line) {
        log << line << "\n";
        log.flush();
    }
    std::string name(size_t index) const { return std::string(1, letters[index].letter) + ":"; }
    bool pass_through(size_t index, win::PassThroughDirect &request, uint8_t *sense,
                      uint32_t &error);
};

FakeWindows::FakeWindows(std::vector<FakeLetter> letters, std::filesystem::path log)
    : impl_(std::make_unique<Impl>()) {
    impl_->letters = std::move(letters);
    impl_->log.open(log, std::ios::app);
    // The parameter has been moved from and hides nothing useful, so the loop must read
    // impl_->letters. The three vectors filled here share its index.
    for (const FakeLetter &letter : impl_->letters) {
        impl_->faults.push_back(std::make_unique<emupc::SettingsPlan>(letter.drive));
        impl_->drives.push_back(
            std::make_unique<emupc::ScsiCdrw>(letter.drive, *impl_->faults.back()));
        impl_->asked.push_back(false);
    }
    // Time-outs are then measured on the simulated clock instead of the real one.
    passthrough::core.command_clock = windows_milliseconds;
}

FakeWindows::~FakeWindows() = default;

// The path must match exactly, as in \\.\E: with no trailing backslash. The attempt is logged
// before its outcome is known, so a refused open leaves an open line without a close.
win::Handle FakeWindows::open(const std::string &path, uint32_t &error) {
    impl_->note("open " + path);
    for (size_t i = 0; i < impl_->letters.size(); ++i) {
        if (path != "\\\\.\\" + impl_->name(i))
            continue;
        if (impl_->letters[i].open_error != 0) {
            error = impl_->letters[i].open_error;
            return nullptr;
        }
        impl_->markers.push_back(std::make_unique<char>());
        win::Handle handle = impl_->markers.back().get();
        impl_->handles[handle] = i;
        return handle;
    }
    error = 2; // ERROR_FILE_NOT_FOUND
    return nullptr;
}

// An unknown or already closed handle is ignored and not logged, so each close line in the log
// stands for one real open.
void FakeWindows::close(win::Handle handle) {
    const auto found = impl_->handles.find(handle);
    if (found == impl_->handles.end())
        return;
    impl_->note("close " + impl_->name(found->second));
    impl_->handles.erase(found);
}

uint32_t FakeWindows::logical_drives() {
    uint32_t present = 0;
    // Bit 0 is A:, so a letter E sets bit 4, 0x10. Letters must be capitals from A to Z.
    for (const FakeLetter &letter : impl_->letters)
        present |= 1U << (letter.letter - 'A');
    return present;
}

unsigned FakeWindows::drive_type(const std::string &root) {
    for (const FakeLetter &letter : impl_->letters)
        if (root == std::string(1, letter.letter) + ":\\")
            return letter.type;
    return 1; // DRIVE_NO_ROOT_DIR
}

// The running program: the test's own executable.
std::string FakeWindows::module_path() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::string FakeWindows::error_text(uint32_t error) {
    if (error == win::ERROR_CODE_ACCESS_DENIED)
        return "Access is denied";
    return "System error " + std::to_string(error);
}

bool FakeWindows::control(win::Handle handle, uint32_t code, void *in, uint32_t in_size, void *out,
                          uint32_t out_size, uint32_t &returned, uint32_t &error) {
    const auto found = impl_->handles.find(handle);
    returned = 0;
    if (found == impl_->handles.end()) {
        error = 6; // ERROR_INVALID_HANDLE
        return false;
    }
    const size_t index = found->second;
    const FakeLetter &letter = impl_->letters[index];
    switch (code) {
    case win::CONTROL_LOCK_VOLUME:
        impl_->note("lock " + impl_->name(index));
        error = letter.lock_error;
        return error == 0;
    case win::CONTROL_UNLOCK_VOLUME:
        impl_->note("unlock " + impl_->name(index));
        return true;
    case win::CONTROL_GET_ADDRESS: {
        if (out_size < sizeof(win::ScsiAddress)) {
            error = 122; // ERROR_INSUFFICIENT_BUFFER
            return false;
        }
        win::ScsiAddress address{};
        address.Length = sizeof address;
        address.PortNumber = static_cast<uint8_t>(letter.letter - 'A');
        std::memcpy(out, &address, sizeof address);
        returned = sizeof address;
        return true;
    }
    // Without a mask the query is unsupported, and pass_through() then checks buffers against a
    // whole page.
    case win::CONTROL_QUERY_PROPERTY: {
        if (!letter.alignment_mask || out_size < sizeof(win::AdapterDescriptor)) {
            error = win::ERROR_CODE_NOT_SUPPORTED;
            return false;
        }
        win::AdapterDescriptor adapter{};
        adapter.Size = sizeof adapter;
        adapter.AlignmentMask = *letter.alignment_mask;
        std::memcpy(out, &adapter, sizeof adapter);
        returned = sizeof adapter;
        return true;
    }
    case win::CONTROL_PASS_THROUGH_DIRECT: {
        // The request is updated in place with status, lengths and sense, so input and output must
        // be the same buffer.
        if (in != out || in_size < sizeof(win::PassThroughDirect)) {
            error = 87; // ERROR_INVALID_PARAMETER
            return false;
        }
        auto &request = *static_cast<win::PassThroughDirect *>(in);
        // The sense area is addressed by its offset from the start of the request and must end
        // within the caller's buffer, or the copy in pass_through() would run past it.
        if (request.SenseInfoOffset + request.SenseInfoLength > in_size) {
            error = 87;
            return false;
        }
        uint8_t *sense = static_cast<uint8_t *>(in) + request.SenseInfoOffset;
        returned = in_size;
        return impl_->pass_through(index, request, sense, error);
    }
    default:
        error = win::ERROR_CODE_INVALID_FUNCTION;
        return false;
    }
}

bool FakeWindows::Impl::pass_through(size_t index, win::PassThroughDirect &request, uint8_t *sense,
                                     uint32_t &error) {
    const FakeLetter &letter = letters[index];
    const char *direction = request.DataIn == win::DATA_IN    ? "in"
                            : request.DataIn == win::DATA_OUT ? "out"
                                                              : "none";
    // The mask is one less than the alignment: a mask of 31 asks for multiples of 32 bytes, a mask
    // of 0 accepts any address. A misaligned buffer is only marked in the log; the command still
    // goes on.
    const uint32_t alignment = letter.alignment_mask ? *letter.alignment_mask + 1 : PAGE;
    const bool aligned = request.DataBuffer == nullptr ||
                         reinterpret_cast<uintptr_t>(request.DataBuffer) % alignment == 0;
    note("io " + name(index) + " " + hex(request.Cdb, request.CdbLength) + " " + direction + " " +
         std::to_string(request.DataTransferLength) + " " + std::to_string(request.TimeOutValue) +
         (aligned ? "" : " unaligned"));
    // Kept per letter, not per handle, so reopening the letter does not bring first_io_error back.
    // The failed command is already in the log.
    const bool first = !asked[index];
    asked[index] = true;
    if (first && letter.first_io_error != 0) {
        error = letter.first_io_error;
        return false;
    }
    emupc::Packet packet{};
    // Shorter commands stay padded with zeros and longer ones are cut, so the fixed positions read
    // below are always inside the packet.
    std::copy(request.Cdb, request.Cdb + std::min<size_t>(request.CdbLength, packet.size()),
              packet.begin());
    request.ScsiStatus = 0;
    // The field carries the room available on entry and the bytes written on return. The room is
    // saved before the field is cleared to report no sense.
    const uint32_t sense_room = request.SenseInfoLength;
    request.SenseInfoLength = 0;
    // The all-zero packet is TEST UNIT READY. It reaches the drive just before this bank, as
    // another program's command would between two banks.
    if (matches(letter.intervene_at, packet)) {
        const emupc::Packet test_unit_ready{};
        note("other " + hex(test_unit_ready.data(), test_unit_ready.size()));
        answer_other(*drives[index], test_unit_ready);
    }
    if (letter.wait_for_indicator)
        note(indicator_turned() ? "indicator turned" : "indicator still");
    // Event 0 is Ctrl+C. The command is not dropped: after the wait it goes on to the remaining
    // checks and the drive.
    if (matches(letter.interrupt_at, packet)) {
        win::console_event(0);
        wait_for_notice();
    }
    if (matches(letter.fail_at, packet)) {
        error = letter.fail_error;
        return false;
    }
    // The drive never sees the command, yet the call succeeds with status 0 and no sense; only the
    // clock shows the time-out. TimeOutValue is in seconds, so 30 advances it by 30000 ms.
    if (matches(letter.silent_at, packet)) {
        windows_time_ms += uint64_t{request.TimeOutValue} * MS_PER_SECOND;
        return true;
    }
    // Reports success with fewer bytes moved, without asking the drive. The length is unsigned, so
    // short_by must not exceed it.
    if (matches(letter.short_at, packet)) {
        request.DataTransferLength -= letter.short_by;
        return true;
    }
    emupc::Completion completion;
    // Refusal goes by opcode, so unlike the bank faults it hits every such command that gets this
    // far.
    if (letter.refuse && *letter.refuse == packet[0]) {
        completion = support::invalid_opcode();
    } else {
        const support::Flow flow = request.DataIn == win::DATA_IN    ? support::Flow::in
                                   : request.DataIn == win::DATA_OUT ? support::Flow::out
                                                                     : support::Flow::none;
        completion = support::answer_packet(*drives[index], request.Cdb, request.CdbLength, flow,
                                            static_cast<uint8_t *>(request.DataBuffer),
                                            request.DataTransferLength);
    }
    if (completion.check()) {
        const auto fixed = emupc::fixed_sense(completion);
        std::vector<uint8_t> bytes(fixed.begin(), fixed.end());
        if (letter.refuse && *letter.refuse == packet[0] && !letter.refuse_sense.empty())
            bytes = letter.refuse_sense;
        // The shortest of three limits wins: 18 bytes, the caller's room and the sense at hand.
        // With room for 14, only 14 are copied. The cap of 18 also lets the length fit its
        // one-byte field.
        const uint32_t length = std::min<uint32_t>(
            {TRUNCATED_SENSE_LENGTH, sense_room, static_cast<uint32_t>(bytes.size())});
        std::copy(bytes.begin(), bytes.begin() + length, sense);
        request.SenseInfoLength = static_cast<uint8_t>(length);
        request.ScsiStatus = SAM_CHECK_CONDITION;
        // A refused command counts as having moved no data. The call still returns true, because
        // Windows did carry the command; the failure is in ScsiStatus and the sense.
        request.DataTransferLength = 0;
    }
    return true;
}

} // namespace spti_test
