// Windows' side of cdrwflash-win for tests: drive letters and their types,
// the \\.\X: handles, and IOCTL_SCSI_PASS_THROUGH_DIRECT answered at packet
// level by the emulated CD-RW's command layer.
#pragma once

#include "emupc/config.h"
#include "ports/windows/win_system.h"
#include "tests/support/drive_answer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace spti_test {

constexpr unsigned TYPE_FIXED = 3;
constexpr unsigned TYPE_CDROM = 5;

struct FakeLetter {
    char letter = 'D';
    unsigned type = TYPE_CDROM;
    emupc::CdrwConfig drive;
    // Faults of Windows' side.
    uint32_t open_error = 0;                // CreateFile fails with this
    uint32_t first_io_error = 0;            // the first pass-through fails with this
    uint32_t lock_error = 0;                // FSCTL_LOCK_VOLUME fails with this
    std::optional<uint32_t> alignment_mask; // the adapter property answers this
    std::optional<uint8_t> refuse;          // this opcode ends in CHECK CONDITION 5/20/00
    std::vector<uint8_t> refuse_sense;      // ...with these sense bytes instead, when given
    std::optional<int> fail_at;             // this bank's call returns FALSE with fail_error
    uint32_t fail_error = 0;
    std::optional<int> silent_at; // this bank lasts its time-out, then all looks well
    std::optional<int> short_at;  // this bank completes with short_by bytes not taken
    uint32_t short_by = support::SHORT_TAKE;
    std::optional<int> interrupt_at; // Ctrl-C comes while this bank is in flight
    // A command of another program reaches the drive before this bank.
    std::optional<int> intervene_at;
    bool wait_for_indicator = false; // every command waits for the indicator to turn
};

// IOCTL_SCSI_GET_ADDRESS answers adapter (PortNumber) 3 for D:, 4 for E:...,
// bus, target and logical unit 0.
// One line per event, in order, in the log file:
//   open PATH | lock X: | unlock X: | close X:
//   io X: CDB DIR LEN TIMEOUT_S [unaligned]   (CDB in hex, DIR none/in/out)
//   other CDB   (another program's command reaching the drive)
class FakeWindows : public win::System {
  public:
    FakeWindows(std::vector<FakeLetter> letters, std::filesystem::path log);
    ~FakeWindows() override;

    win::Handle open(const std::string &path, uint32_t &error) override;
    bool control(win::Handle handle, uint32_t code, void *in, uint32_t in_size, void *out,
                 uint32_t out_size, uint32_t &returned, uint32_t &error) override;
    void close(win::Handle handle) override;
    uint32_t logical_drives() override;
    unsigned drive_type(const std::string &root) override;
    std::string error_text(uint32_t error) override;
    std::string module_path() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace spti_test
