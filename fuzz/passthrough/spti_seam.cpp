// Windows behind cdrwflash-win's SPTI carrier for the fuzz target: one CD
// drive at D:, its handle, its volume lock and each
// IOCTL_SCSI_PASS_THROUGH_DIRECT answered as the input says: the BOOL and
// GetLastError, ScsiStatus, DataTransferLength, SenseInfoLength and the
// sense, how long the call lasted, a console event during the call.
#include "fuzz/passthrough/seam.h"

#include "ports/passthrough/core.h"
#include "ports/windows/win_api.h"
#include "ports/windows/win_state.h"

#include <cstring>
#include <map>

namespace seam {

namespace {

// Call::bank is byte 6 of the packet only when the opcode is this one; a packet with another
// opcode records -1.
constexpr uint8_t kModeSelect10 = 0x55;
constexpr int kBankByte = 6;
// Bit 0 of the drive mask stands for A:, so bit 3 is D:, the one drive letter this system has.
constexpr uint32_t kDriveD = 1u << 3;
constexpr unsigned kTypeNoRoot = 1;
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint32_t kMsPerSecond = 1000;
constexpr uint32_t kInvalidFunction = 1;

enum OpenChoice : unsigned { kOpen, kOpenFails, kOpenChoices };
constexpr uint32_t kOpenErrors[] = {5, 32, 2, 21, 1167};
// Refused as not supported (Wine), in use, or for another reason.
constexpr uint32_t kLockErrors[] = {1, 50, 5, 32, 33, 21, 1167};

// kSound has no case of its own in pass_through and falls to its default. kCallChoices is no
// outcome but the bound for the draw, so a new outcome goes before it.
enum CallChoice : unsigned {
    kSound,
    kFalse,    // DeviceIoControl returns FALSE
    kStatus,   // a SCSI status other than GOOD, without sense
    kLength,   // DataTransferLength other than what moved
    kSense,    // CHECK CONDITION with sense the input writes
    kDuration, // the call lasts about its time-out
    kEvent,    // a console event while the call is in flight
    kCallChoices
};
constexpr uint32_t kCallErrors[] = {121, 1167, 433, 31, 1117, 5, 87, 483, 21, 6};
constexpr uint8_t kStatuses[] = {0x08, 0x18, 0x28, 0x02, 0x22, 0x40};
constexpr uint8_t kSenseLayouts[] = {0x70, 0x71, 0x72, 0x73, 0xF0};
constexpr uint8_t kSenseLengths[] = {18, 8, 14, 32, 255, 4, 0};
constexpr unsigned kEvents[] = {0, 1, 2, 5, 6};

// The count claimed for a transfer of `length` bytes, which need not be one that could have moved.
// A length of 2048 gives 2047, 1948, 0, 2049, 6144 or a raw word. A length of 0 makes the first
// case wrap to the largest 32-bit value, while the second stops at 0.
uint32_t reported_length(fuzz::Script &script, uint32_t length) {
    switch (script.variant(6)) {
    case 0:
        return length - 1;
    case 1:
        return length > 100 ? length - 100 : 0;
    case 2:
        return 0;
    case 3:
        return length + 1;
    case 4:
        return length + 4096;
    default:
        return script.word();
    }
}

// Keeps one lock state for each open handle. control() changes that state and hands it to
// pass_through(), which draws one outcome per packet, lets execute() run the emulated drive where
// the outcome calls for it, and appends one Call to the record. finish() then reports what the run
// left open or locked.
class FuzzWindows : public win::System {
  public:
    FuzzWindows(fuzz::Script &script, Drive &drive, Record &record)
        : script_(script), drive_(drive), record_(record) {}

    win::Handle open(const std::string &path, uint32_t &error) override {
        if (path != "\\\\.\\D:") {
            error = 2;
            return nullptr;
        }
        if (script_.choice(kOpenChoices) == kOpenFails) {
            error = pick(script_, kOpenErrors);
            return nullptr;
        }
        // Numbers start at 0x100 and are not used twice, so a handle is not null and one already
        // closed is not found again.
        const win::Handle handle = reinterpret_cast<win::Handle>(next_++);
        handles_[handle] = Lock::none;
        return handle;
    }

    // `returned` stays 0 even for a pass-through, whose byte count goes back in the request's
    // DataTransferLength instead. `error` is written only where the result is false.
    bool control(win::Handle handle, uint32_t code, void *in, uint32_t, void *, uint32_t,
                 uint32_t &returned, uint32_t &error) override {
        returned = 0;
        const auto found = handles_.find(handle);
        if (found == handles_.end()) {
            error = 6; // ERROR_INVALID_HANDLE
            return false;
        }
        switch (code) {
        case win::CONTROL_LOCK_VOLUME:
            if (script_.choice(2) == 1) {
                error = pick(script_, kLockErrors);
                // A lock refused as not supported is remembered, because packets on that handle
                // then count as held. After another refusal the handle keeps the state it had.
                if (error == win::ERROR_CODE_INVALID_FUNCTION ||
                    error == win::ERROR_CODE_NOT_SUPPORTED)
                    found->second = Lock::unsupported;
                return false;
            }
            found->second = Lock::held;
            return true;
        case win::CONTROL_UNLOCK_VOLUME:
            // Only a real lock is undone: an unsupported one stays marked, so later packets on
            // that handle still count as held. The unlock succeeds in either case.
            if (found->second == Lock::held)
                found->second = Lock::none;
            return true;
        case win::CONTROL_PASS_THROUGH_DIRECT:
            return pass_through(*static_cast<win::PassThroughDirect *>(in), found->second, error);
        default:
            // No storage property on a drive letter, as under Wine.
            error = kInvalidFunction;
            return false;
        }
    }

    void close(win::Handle handle) override {
        const auto found = handles_.find(handle);
        if (found == handles_.end())
            return;
        // The entry is about to go, so a lock still held at close is counted here or finish()
        // could not see it.
        if (found->second == Lock::held)
            ++closed_locked_;
        handles_.erase(found);
    }

    uint32_t logical_drives() override { return kDriveD; }
    unsigned drive_type(const std::string &root) override {
        return root == "D:\\" ? win::TYPE_CDROM : kTypeNoRoot;
    }
    std::string error_text(uint32_t error) override { return "error " + std::to_string(error); }
    std::string module_path() override { return ""; }

    // Locks left are those held at a close plus those on handles still open. One handle closed
    // while locked and another open and locked give left_open 1 and left_locked 2. Unsupported
    // locks do not count.
    void finish(Record &record) const {
        record.left_open = static_cast<int>(handles_.size());
        record.left_locked = closed_locked_;
        for (const auto &[handle, lock] : handles_)
            record.left_locked += lock == Lock::held ? 1 : 0;
    }

  private:
    enum class Lock { none, held, unsupported };

    // Runs the packet on the emulated drive and writes its truthful answer into the request. room_
    // must be set beforehand. Without a check condition the status and sense length are left
    // alone, so they keep the zeros pass_through() wrote.
    emupc::Completion execute(win::PassThroughDirect &request, uint8_t *sense, uint32_t taken,
                              Call &call) {
        const passthrough::Direction direction =
            request.DataIn == win::DATA_IN    ? passthrough::Direction::in
            : request.DataIn == win::DATA_OUT ? passthrough::Direction::out
                                              : passthrough::Direction::none;
        // Read before the field is overwritten below with the count that moved.
        const uint32_t length = request.DataTransferLength;
        uint32_t delivered = 0;
        const emupc::Completion completion =
            drive_.execute(request.Cdb, direction, static_cast<uint8_t *>(request.DataBuffer),
                           length, taken, delivered);
        request.DataTransferLength = direction == passthrough::Direction::in ? delivered : taken;
        if (completion.check()) {
            request.ScsiStatus = kCheckCondition;
            // Only the first four layouts are drawn here; 0xF0 is left to the sense the input
            // writes itself.
            write_sense(kSenseLayouts[script_.variant(4)], static_cast<uint8_t>(completion.key),
                        completion.asc, completion.ascq, sense, room_);
            // The reported length never exceeds the caller's room: 32 bytes of room give 18, 8
            // bytes give 8.
            request.SenseInfoLength = static_cast<uint8_t>(room_ < 18 ? room_ : 18);
            call.sense = shown_sense(sense, request.SenseInfoLength);
        }
        return completion;
    }

    bool pass_through(win::PassThroughDirect &request, Lock lock, uint32_t &error);

    fuzz::Script &script_;
    Drive &drive_;
    Record &record_;
    std::map<win::Handle, Lock> handles_;
    uintptr_t next_ = 0x100;
    int closed_locked_ = 0;
    // Sense room of the current packet, passed from pass_through() to execute(), since
    // SenseInfoLength is both the caller's room and the answer's length.
    uint32_t room_ = 0;
};

// The request is what the carrier gets to see; `call` is what really happened. call.good starts
// false and is set only in branches whose answer agrees with the drive. Branches that overwrite
// the drive's answer do so after execute(), which would otherwise put its own status and sense
// back.
bool FuzzWindows::pass_through(win::PassThroughDirect &request, Lock lock, uint32_t &error) {
    Call call;
    call.opcode = request.Cdb[0];
    call.bank = call.opcode == kModeSelect10 ? request.Cdb[kBankByte] : -1;
    call.held = lock != Lock::none;
    // The sense buffer is found by its offset from the start of the request, so both must lie in
    // one block of memory.
    uint8_t *sense = reinterpret_cast<uint8_t *>(&request) + request.SenseInfoOffset;
    // Saved before the next line clears the field.
    room_ = request.SenseInfoLength;
    request.SenseInfoLength = 0;
    request.ScsiStatus = 0;
    const uint32_t length = request.DataTransferLength;
    // Widened before the multiplication so that a large number of seconds cannot overflow 32 bits;
    // 10 seconds become 10000 ms.
    const uint64_t time_out = uint64_t{request.TimeOutValue} * kMsPerSecond;
    bool done = true;
    call.choice = script_.choice(kCallChoices);
    switch (call.choice) {
    case kFalse:
        error = pick(script_, kCallErrors);
        if (script_.choice(2) == 1)
            execute(request, sense, length, call); // the drive went on
        call.gone = error == 1167 || error == 433;
        call.sense.clear();
        done = false;
        break;
    case kStatus:
        if (script_.choice(2) == 1)
            execute(request, sense, length, call);
        // Replaces even a check condition from the drive, and the sense length goes to 0 with it,
        // so this status arrives without sense.
        request.ScsiStatus = pick(script_, kStatuses);
        request.SenseInfoLength = 0;
        call.sense.clear();
        break;
    case kLength: {
        const uint32_t reported = reported_length(script_, length);
        // The drive cannot take more than was offered: of 2048 bytes, a report of 6144 still means
        // 2048 taken, and one of 1948 means 1948.
        const uint32_t taken = reported < length ? reported : length;
        // A drive that takes a block short may judge the bank (and refuse
        // it) or complete without error and drop it.
        const bool judged = script_.choice(2) == 1;
        // Only a short data-out packet can be dropped without reaching the drive. An overstated
        // count can still be good, as all the data moved; a short one cannot.
        if (taken == length || judged || request.DataIn != win::DATA_OUT)
            call.good = !execute(request, sense, taken, call).check() && taken == length;
        // Set last, because execute() writes the true count into the same field.
        request.DataTransferLength = reported;
        break;
    }
    case kSense: {
        if (script_.choice(2) == 1)
            execute(request, sense, length, call);
        const uint8_t layout = pick(script_, kSenseLayouts);
        const uint8_t key = script_.byte();
        const uint8_t asc = script_.byte();
        const uint8_t ascq = script_.byte();
        write_sense(layout, key, asc, ascq, sense, room_);
        // May be more than the room or 0. The record therefore reads only the smaller of the two:
        // 255 reported with room for 32 shows 32 bytes.
        request.SenseInfoLength = pick(script_, kSenseLengths);
        request.ScsiStatus = kCheckCondition;
        call.sense =
            shown_sense(sense, request.SenseInfoLength < room_ ? request.SenseInfoLength : room_);
        break;
    }
    case kDuration: {
        const uint64_t lasted = about_time_out(script_, time_out);
        advance_clock(lasted);
        // Within its time-out the call says what the drive did; one that
        // lasted longer may come back as if all went well, whatever the
        // drive did (as Wine's does for a kernel time-out).
        if (lasted < time_out) {
            // With a time-out of 10000 ms this is reached at 9999; a call lasting exactly 10000
            // already counts as timed out.
            call.good = !execute(request, sense, length, call).check();
            break;
        }
        if (script_.choice(2) == 1)
            execute(request, sense, length, call);
        // The carrier sees full success with all bytes moved, while call.good stays false, even if
        // the drive did the command.
        request.ScsiStatus = 0;
        request.SenseInfoLength = 0;
        request.DataTransferLength = length;
        call.sense.clear();
        break;
    }
    case kEvent:
        // Only the first event of a run is kept. The count of calls so far is this call's own
        // index, as it is appended after the switch.
        if (record_.interrupted_at < 0)
            record_.interrupted_at = static_cast<int>(record_.calls.size());
        // The console control handler runs on a thread of its own: the
        // call goes on.
        win::console_event(pick(script_, kEvents));
        call.good = !execute(request, sense, length, call).check();
        break;
    default:
        call.good = !execute(request, sense, length, call).check();
        break;
    }
    record_.calls.push_back(call);
    return done;
}

// Does not own the fake, which is handed over to win::install(). It is set by install_windows()
// and must still be alive when finish_windows() reads it.
FuzzWindows *windows = nullptr;

void install_windows(fuzz::Script &script, Drive &drive, Record &record) {
    auto made = std::make_unique<FuzzWindows>(script, drive, record);
    // Taken before the move, which leaves `made` empty.
    windows = made.get();
    win::install(std::move(made));
}

void finish_windows(Record &record) {
    windows->finish(record);
}

} // namespace

System spti_system() {
    System system;
    system.program = win::PROGRAM;
    // open() accepts only the upper-case device path, so "d:" reaches the drive only if its letter
    // is raised on the way.
    system.port_names = {"D:", "d:"};
    system.install = install_windows;
    system.finish = finish_windows;
    return system;
}

} // namespace seam
