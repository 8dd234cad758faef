// Preloaded into Wine: SG_IO on the drive files of a directory answered by
// the emulated CD-RW's command layer, so that Wine's own translation of
// SCSI pass-through to SG_IO runs without a kernel's SCSI layer. Every other
// ioctl goes to the C library.
//
//   CDRW_SHIM_DIR=DIR  DIR/machine is a machine file; DIR/N (a file that
//                      dosdevices/x:: links to) is the drive at position N.
//   CDRW_SHIM_SHORT_BANK, CDRW_SHIM_GONE_BANK, CDRW_SHIM_LOG,
//   CDRW_SHIM_HOLD_BANK: see below.
#include "emupc/machine_file.h"
#include "emupc/scsi_cdrw.h"
#include "tests/support/drive_answer.h"

#include <dlfcn.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr uint8_t SAM_CHECK_CONDITION = 0x02;
constexpr uint8_t MASKED_CHECK_CONDITION = 0x01;
constexpr uint16_t DRIVER_SENSE = 0x08;

using RealIoctl = int (*)(int, unsigned long, void *);

struct Drive {
    emupc::CdrwConfig config;
    std::unique_ptr<emupc::SettingsPlan> faults;
    std::unique_ptr<emupc::ScsiCdrw> layer;
};

class Drives {
  public:
    // The drive whose file `fd` is open on, null for any other descriptor.
    Drive *of(int fd) {
        const char *dir = std::getenv("CDRW_SHIM_DIR");
        if (dir == nullptr)
            return nullptr;
        std::error_code error;
        const fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        if (error || target.parent_path() != fs::path(dir))
            return nullptr;
        const std::string name = target.filename().string();
        if (name.size() != 1 || name[0] < '0' || name[0] >= '0' + emupc::kPositions)
            return nullptr;
        const int position = name[0] - '0';
        if (const auto found = drives_.find(position); found != drives_.end())
            return found->second.get();
        const emupc::MachineConfig machine =
            emupc::load_machine_file((fs::path(dir) / "machine").string());
        if (machine.positions[position].kind != emupc::DeviceKind::Cdrw)
            return nullptr;
        auto drive = std::make_unique<Drive>();
        drive->config = machine.positions[position].cdrw;
        drive->faults = std::make_unique<emupc::SettingsPlan>(drive->config);
        drive->layer = std::make_unique<emupc::ScsiCdrw>(drive->config, *drive->faults);
        return (drives_[position] = std::move(drive)).get();
    }

  private:
    std::map<int, std::unique_ptr<Drive>> drives_;
};

std::mutex guard;
Drives drives;

// The MODE SELECT of the bank that the environment variable names, in hex.
bool is_bank(const sg_io_hdr_t &header, const char *variable) {
    const char *bank = std::getenv(variable);
    return bank != nullptr && header.cmd_len > support::PAGE_BANK &&
           header.cmdp[0] == support::OP_MODE_SELECT_10 &&
           header.cmdp[support::PAGE_BANK] == std::strtoul(bank, nullptr, 16);
}

// CDRW_SHIM_SHORT_BANK=N: that bank's MODE SELECT completes with 100 bytes
// not taken, as a bridge that lost them reports.
bool short_take(const sg_io_hdr_t &header) {
    return is_bank(header, "CDRW_SHIM_SHORT_BANK");
}

// CDRW_SHIM_GONE_BANK=N: that bank's SG_IO fails with ENODEV, as the
// kernel's does once a USB drive is pulled out in the middle of it.
bool gone(const sg_io_hdr_t &header) {
    return is_bank(header, "CDRW_SHIM_GONE_BANK");
}

// CDRW_SHIM_HOLD_BANK=N with CDRW_SHIM_HOLD_FILE=FILE: that bank stays in
// flight from the moment FILE exists until the test removes it, so that a
// console event comes while it is in flight, whatever the machine's speed.
// Never longer than HOLD_LIMIT: a test that forgets it fails, it never hangs.
constexpr auto HOLD_LIMIT = std::chrono::minutes(2);

void hold(const sg_io_hdr_t &header) {
    const char *path = std::getenv("CDRW_SHIM_HOLD_FILE");
    if (path == nullptr || !is_bank(header, "CDRW_SHIM_HOLD_BANK"))
        return;
    std::ofstream(path).put('\n');
    const auto until = std::chrono::steady_clock::now() + HOLD_LIMIT;
    while (fs::exists(path) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// CDRW_SHIM_LOG=FILE: one line per command the drives get, its opcode in
// hex, so that a run can show what reached them.
void log_command(const sg_io_hdr_t &header) {
    const char *path = std::getenv("CDRW_SHIM_LOG");
    if (path == nullptr || header.cmd_len == 0)
        return;
    if (FILE *log = std::fopen(path, "a")) {
        std::fprintf(log, "%02X\n", header.cmdp[0]);
        std::fclose(log);
    }
}

int answer(Drive &drive, sg_io_hdr_t &header) {
    log_command(header);
    hold(header);
    if (gone(header)) {
        errno = ENODEV;
        return -1;
    }
    header.status = header.masked_status = 0;
    header.host_status = header.driver_status = 0;
    header.sb_len_wr = 0;
    header.resid = 0;
    header.info = 0;
    if (short_take(header)) {
        header.resid = static_cast<int>(support::SHORT_TAKE);
        return 0;
    }
    const support::Flow flow = header.dxfer_direction == SG_DXFER_FROM_DEV ? support::Flow::in
                               : header.dxfer_direction == SG_DXFER_TO_DEV ? support::Flow::out
                                                                           : support::Flow::none;
    const emupc::Completion completion =
        support::answer_packet(*drive.layer, header.cmdp, header.cmd_len, flow,
                               static_cast<uint8_t *>(header.dxferp), header.dxfer_len);
    if (completion.check()) {
        header.status = SAM_CHECK_CONDITION;
        header.masked_status = MASKED_CHECK_CONDITION;
        header.driver_status = DRIVER_SENSE;
        const auto sense = emupc::fixed_sense(completion);
        const size_t length = std::min<size_t>(sense.size(), header.mx_sb_len);
        std::memcpy(header.sbp, sense.data(), length);
        header.sb_len_wr = static_cast<unsigned char>(length);
    }
    return 0;
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    if (request == SG_IO && argument != nullptr) {
        const std::lock_guard<std::mutex> lock(guard);
        try {
            if (Drive *drive = drives.of(fd))
                return answer(*drive, *static_cast<sg_io_hdr_t *>(argument));
        } catch (const std::exception &failure) {
            std::fprintf(stderr, "sg_shim: %s\n", failure.what());
            errno = EIO;
            return -1;
        }
    }
    static const auto real = reinterpret_cast<RealIoctl>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, argument);
}
