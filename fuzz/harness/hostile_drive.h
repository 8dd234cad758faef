// An ATAPI drive whose every answer comes from the fuzz input: the ATAPI
// signature after DEVICE RESET, how it asks for the packet, the interrupt
// reason, status and error register of each phase, the byte count of each
// block, its timing, interrupts dropped, doubled, spurious or raised on the
// other channel. With the input used up it behaves as a sound CD-RW drive
// that takes the firmware download, so that a short input perturbs a run
// that would otherwise succeed.
//
// This is its phase machine. What it is before the run (its identity and
// manner) is drawn in hostile_traits.h; what it answers and how it judges a
// download is the emulated drive's own command layer (emupc::ScsiCdrw); the
// script decides everything around it. It checks what the host sends as
// every watched drive does (drive_checks.h).
#pragma once

#include "emupc/fault_plan.h"
#include "emupc/ide_device.h"
#include "emupc/scsi_cdrw.h"
#include "fuzz/harness/hostile_traits.h"
#include "fuzz/harness/promises.h"
#include "fuzz/harness/script.h"

#include <functional>
#include <string>
#include <vector>

namespace fuzz {

class HostileDrive : public emupc::IdeDevice {
  public:
    struct Links : DriveLinks {
        // Raises a short interrupt on the other channel's line.
        std::function<void()> pulse_other_channel;
    };

    HostileDrive(emupc::Clock &clock, Links links, DriveIdentity identity, DriveManner manner = {});

    void command(uint8_t opcode) override;
    uint16_t read_data() override;
    void write_data(uint16_t value) override;
    uint32_t quiet_reads() const override;
    uint32_t quiet_writes() const override;
    void read_quiet(uint8_t *bytes, uint32_t words) override;
    void write_quiet(const uint8_t *bytes, uint32_t words) override;
    void soft_reset() override;

  private:
    enum class State { Idle, Busy, Packet, DataIn, DataOut, Complete, Stuck };
    // How the command that is running ends, drawn when its packet arrives.
    enum class Ending {
        Normal,
        Check,
        SkipData,
        WrongReason,
        Silent,
        Late,
        Spurious,
        OtherChannel
    };

    void on_status_read() override;
    void on_register_read(emupc::Reg reg) override;
    void device_reset();
    void offer_packet();
    void execute_packet();
    void offer_block();
    void ask_block();
    void shape_block(uint8_t reason, emupc::Micros slow_unit,
                     const std::function<void(Script &)> &own_choice);
    void block_moved();
    void finish_data_out();
    void complete(bool check, uint8_t error, bool last_bank);
    void present_block(uint8_t reason, uint8_t status, bool own_interrupt, bool other_interrupt);
    void interrupt();
    void later(emupc::Micros delay, std::function<void()> action);
    // A normal delay, or a microsecond for a fast drive.
    emupc::Micros normal(emupc::Micros delay) const { return manner_.fast ? 1 : delay; }
    void busy() {
        status_ = kBusy;
        state_ = State::Busy;
    }

    // The largest block the byte count limit of the command allows.
    uint32_t block_limit() const {
        return limit_ == 0 || limit_ > emupc::kLargestBlock ? emupc::kLargestBlock : limit_;
    }
    // Words of the current block before its last, which ends it.
    uint32_t words_before_last(State phase) const {
        return state_ == phase && words_moved_ + 1 < words_needed_
                   ? words_needed_ - words_moved_ - 1
                   : 0;
    }
    uint8_t data_in_byte(uint64_t at) const {
        return at < data_.size() ? data_[at] : static_cast<uint8_t>(at * 7 + 1);
    }
    // The drive asks for less than the parameter list (DriveManner::data_out_take).
    bool short_take() const {
        return manner_.data_out_take != 0 && manner_.data_out_take < received_.size();
    }

    static constexpr uint8_t kBusy = emupc::kStatusBsy;
    static constexpr uint8_t kReady = emupc::kStatusDrdy | emupc::kStatusDsc;
    static constexpr uint8_t kDataReq = kReady | emupc::kStatusDrq;

    Links links_;
    DriveIdentity identity_;
    DriveManner manner_;
    emupc::SettingsPlan sound_{emupc::CdrwFaults{}}; // its faults are the script's
    emupc::ScsiCdrw scsi_;
    emupc::Timer timer_;
    emupc::Timer extra_;
    State state_ = State::Idle;

    emupc::Packet packet_{};
    int packet_bytes_ = 0;
    uint16_t limit_ = 0;
    Ending ending_ = Ending::Normal;
    uint8_t ending_value_ = 0;

    std::vector<uint8_t> data_; // reply of a data-in command
    emupc::Completion pending_; // how a data-in command completes
    uint64_t data_total_ = 0;   // bytes the data phase moves in all
    uint64_t data_done_ = 0;    // bytes of it moved so far
    uint32_t block_ = 0;        // byte count of the current block
    uint32_t words_needed_ = 0;
    uint32_t words_moved_ = 0;
    uint64_t bytes_taken_ = 0;     // data-out bytes stored for the bank
    bool block_looked_at_ = false; // a block of no whole word: its byte count read
    uint64_t blocks_ = 0;          // blocks of the running command
    bool doubled_ = false;         // one more interrupt after the next Status read
    uint32_t endless_block_ = 0;   // nonzero: blocks of this size without end

    // The download: the parameter list as taken.
    std::vector<uint8_t> received_;
    bool banks_whole_ = true;     // every bank so far came complete
    bool commit_pending_ = false; // programmed, the host not yet told
    std::string commit_wrong_;    // why that flash is not the image
};

} // namespace fuzz
