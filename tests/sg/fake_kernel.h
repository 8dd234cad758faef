// The kernel's side of cdrwflash-sg for tests: sysfs, the mount table and
// the device nodes in a directory of the test's own, and SG_IO answered at
// packet level by the emulated CD-RW's command layer.
#pragma once

#include "emupc/config.h"
#include "ports/linux/sg_backend.h"
#include "tests/support/drive_answer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sgtest {

struct FakeDevice {
    int sg = 0;            // /dev/sgN
    std::optional<int> sr; // /dev/srN, for a drive with a block device
    char type = '5';       // sysfs device type
    emupc::CdrwConfig drive;
    // Faults of the kernel's side.
    bool busy = false; // an exclusive open of srN fails with EBUSY
    // The block layer polls the drive: before every bank a GET EVENT STATUS
    // NOTIFICATION reaches it, unless srN is held O_EXCL read-write.
    bool polled = false;
    // Another program has sgN open (without O_EXCL) and sends TEST UNIT
    // READY before every bank: an O_EXCL open of sgN fails with EBUSY.
    bool generic_shared = false;
    // A command of another program reaches the drive before this bank,
    // whatever is held (as through a node the upgrade does not know).
    std::optional<int> intervene_at;
    bool read_only = false;            // a read-write open fails with EACCES
    std::optional<uint8_t> refuse;     // this opcode ends in CHECK CONDITION 5/20/00
    std::vector<uint8_t> refuse_sense; // ...with these sense bytes instead, when given
    std::optional<int> time_out_at;    // this bank's MODE SELECT times out (0xFF: the last)
    // This bank's MODE SELECT brings SIGTERM with it; on a thread that does
    // not block it the kernel cuts the call short (EINTR), the drive going on.
    std::optional<int> interrupt_at;
    std::optional<int> short_at; // this bank's MODE SELECT completes, short_by bytes not taken
    uint32_t short_by = support::SHORT_TAKE;
    // This bank's MODE SELECT lasts its whole time-out, then comes back as
    // if all went well (as Wine's pass-through does for a kernel time-out).
    std::optional<int> silent_at;
    // What the kernel reports for bank `kernel_fault_at` instead of an answer.
    std::optional<int> kernel_fault_at;
    int fault_errno = 0;             // the ioctl fails with this errno
    uint16_t fault_host = 0;         // host status
    uint16_t fault_driver = 0;       // driver status
    bool wait_for_indicator = false; // every command waits for the indicator to turn
    // The device numbers ("MAJOR:MINOR") sysfs shows for sgN and srN.
    std::string generic_number;
    std::string block_number;
};

// The kernel's time, which the commands are timed on: it stands still but
// for a call that lasts its time-out.
uint64_t kernel_milliseconds();

// One line per event, in order, in the log file:
//   open PATH FLAGS   (flags in hex; a refused open ends in " refused ERRNO")
//   close PATH
//   io PATH CDB DIR LEN TIMEOUT   (CDB in hex, DIR none/in/out)
//   other CDB   (a command of the kernel or another program reaching the drive)
// The kernel's own commands: an open and a close of srN send GET EVENT
// STATUS NOTIFICATION and TEST UNIT READY; sgN's send nothing. O_EXCL on
// sgN fails with EBUSY while it is open elsewhere and keeps everyone else
// out; on srN it excludes other O_EXCL opens.
class FakeKernel : public sg::PassThrough {
  public:
    FakeKernel(std::vector<FakeDevice> devices, std::filesystem::path log);
    ~FakeKernel() override;

    int open(const std::string &path, int flags) override;
    int io(int fd, sg_io_hdr_t &header) override;
    void close(int fd) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes the sysfs tree of the devices below `sysfs`: /dev/sgN hangs at
// SCSI address N:0:0:0 of hostN on platform/cdrwN.
void write_sysfs(const std::filesystem::path &sysfs, const std::vector<FakeDevice> &devices);

} // namespace sgtest
