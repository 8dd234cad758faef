// The kernel behind cdrwflash-sg's SG_IO carrier for the fuzz target: one
// drive, its generic node /dev/sg0 and block device /dev/sr0 (and a copy of a
// node made with mknod, /dev/cdrw-copy, which sysfs does not name), each open
// and each SG_IO answered as the input says: the ioctl's result and errno,
// the residual count, the sense and its length, the host, driver and SCSI
// statuses, how long the call lasted, a signal during the call.
#include "fuzz/passthrough/seam.h"

#include "ports/linux/sg_backend.h"
#include "ports/passthrough/core.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace seam {

namespace {

namespace fs = std::filesystem;

constexpr const char *kGeneric = "/dev/sg0";
constexpr const char *kBlock = "/dev/sr0";
constexpr const char *kCopy = "/dev/cdrw-copy";
constexpr uint8_t kModeSelect10 = 0x55;
constexpr int kBankByte = 6;
constexpr int kFirstFd = 100;
constexpr uint16_t kDriverSense = 0x08;
constexpr uint8_t kCheckCondition = 0x02;

enum OpenChoice : unsigned { kOpen, kOpenFails, kOpenChoices };
constexpr int kOpenErrors[] = {EBUSY, EACCES, ENODEV, ENOENT, EIO};

enum CallChoice : unsigned {
    kSound,
    kErrno,    // the ioctl fails
    kHost,     // a host status
    kDriver,   // a driver status
    kResidual, // a residual count
    kSense,    // CHECK CONDITION with sense the input writes
    kDuration, // the call lasts about its time-out
    kSignal,   // a signal comes while the call is in the kernel
    kStatus,   // a SCSI status other than GOOD, without sense
    kCallChoices
};
constexpr int kCallErrors[] = {EIO, ENODEV, ENXIO, ENOMEM, EINVAL, EBUSY, EFAULT, EPERM};
constexpr uint16_t kHostStatuses[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0B, 0x0E};
constexpr uint16_t kDriverStatuses[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                        0x07, 0x08, 0x14, 0x26, 0x28};
constexpr uint8_t kSenseLayouts[] = {0x70, 0x71, 0x72, 0x73, 0xF0};
constexpr uint8_t kSenseLengths[] = {18, 8, 14, 32, 255, 4, 0};
constexpr uint8_t kStatuses[] = {0x08, 0x18, 0x28, 0x02, 0x22, 0x40};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The residual the input makes of a length: one short, a hundred short,
// nothing moved, more than asked, a negative count, or raw.
int residual(fuzz::Script &script, uint32_t length) {
    switch (script.variant(7)) {
    case 0:
        return 1;
    case 1:
        return 100;
    case 2:
        return static_cast<int>(length);
    case 3:
        return static_cast<int>(length) + 1;
    case 4:
        return -1;
    case 5:
        return static_cast<int>(length) - 1;
    default:
        return script.word();
    }
}

// sysfs, the mount table and /proc as the kernel shows them for the one
// drive, written once per process and removed at its end.
struct KernelTables {
    sg::Places places;
    std::string folder;

    KernelTables() {
        char made[] = "/tmp/cdrw-seam-sg-XXXXXX";
        if (::mkdtemp(made) == nullptr)
            std::abort();
        folder = made;
        places.sysfs = folder + "/sys";
        places.mounts = folder + "/mounts";
        places.proc = folder + "/proc";
        const fs::path device = fs::path(places.sysfs) / "class/scsi_generic/sg0/device";
        fs::create_directories(device / "block/sr0");
        std::ofstream(device / "type") << "5\n";
        fs::create_directories(fs::path(places.sysfs) / "block/sr0/device/scsi_generic/sg0");
        std::ofstream(places.mounts).flush();
        fs::create_directories(places.proc);
    }
    ~KernelTables() {
        std::error_code error;
        fs::remove_all(folder, error);
    }
};

const sg::Places &places() {
    static const KernelTables tables;
    return tables.places;
}

class FuzzKernel : public sg::PassThrough {
  public:
    FuzzKernel(fuzz::Script &script, Drive &drive, Record &record)
        : script_(script), drive_(drive), record_(record) {}

    int open(const std::string &path, int flags) override {
        if (path != kGeneric && path != kBlock && path != kCopy) {
            errno = ENOENT;
            return -1;
        }
        if (script_.choice(kOpenChoices) == kOpenFails) {
            errno = pick(script_, kOpenErrors);
            return -1;
        }
        // O_EXCL keeps every other opener out, as the sg driver and the
        // block layer do.
        for (const auto &[fd, open] : open_)
            if (open.path == path && ((open.flags | flags) & O_EXCL) != 0) {
                errno = EBUSY;
                return -1;
            }
        open_[next_fd_] = {path, flags};
        return next_fd_++;
    }

    void close(int fd) override { open_.erase(fd); }

    int io(int fd, sg_io_hdr_t &header) override;

    int left_open() const { return static_cast<int>(open_.size()); }

  private:
    struct Open {
        std::string path;
        int flags;
    };

    bool held(const std::string &path) const {
        for (const auto &[fd, open] : open_)
            if (open.path == path && (open.flags & O_EXCL) != 0 &&
                (open.flags & O_ACCMODE) == O_RDWR)
                return true;
        return false;
    }

    // The drive does the command; the header says what it did, its sense in
    // the layout the input picks.
    emupc::Completion execute(sg_io_hdr_t &header, uint32_t taken, Call &call) {
        const passthrough::Direction direction =
            header.dxfer_direction == SG_DXFER_FROM_DEV ? passthrough::Direction::in
            : header.dxfer_direction == SG_DXFER_TO_DEV ? passthrough::Direction::out
                                                        : passthrough::Direction::none;
        uint32_t delivered = 0;
        const emupc::Completion completion =
            drive_.execute(header.cmdp, direction, static_cast<uint8_t *>(header.dxferp),
                           header.dxfer_len, taken, delivered);
        if (direction == passthrough::Direction::in)
            header.resid = static_cast<int>(header.dxfer_len - delivered);
        if (completion.check()) {
            header.status = kCheckCondition;
            header.masked_status = kCheckCondition >> 1;
            header.driver_status = kDriverSense;
            write_sense(kSenseLayouts[script_.variant(4)], static_cast<uint8_t>(completion.key),
                        completion.asc, completion.ascq, header.sbp, header.mx_sb_len);
            header.sb_len_wr =
                static_cast<unsigned char>(header.mx_sb_len < 18 ? header.mx_sb_len : 18);
            call.sense = shown_sense(header.sbp, header.sb_len_wr);
        }
        return completion;
    }

    fuzz::Script &script_;
    Drive &drive_;
    Record &record_;
    std::map<int, Open> open_;
    int next_fd_ = kFirstFd;
};

int FuzzKernel::io(int fd, sg_io_hdr_t &header) {
    const auto found = open_.find(fd);
    if (found == open_.end()) {
        errno = EBADF;
        return -1;
    }
    Call call;
    call.opcode = header.cmdp[0];
    call.bank = call.opcode == kModeSelect10 ? header.cmdp[kBankByte] : -1;
    call.held = held(kGeneric) && held(kBlock) &&
                (found->second.path == kGeneric || found->second.path == kBlock);
    header.status = header.masked_status = 0;
    header.host_status = header.driver_status = 0;
    header.sb_len_wr = 0;
    header.resid = 0;
    header.duration = 0;
    const uint32_t length = header.dxfer_len;
    int returned = 0;
    call.choice = script_.choice(kCallChoices);
    switch (call.choice) {
    case kErrno: {
        const int error = pick(script_, kCallErrors);
        if (script_.choice(2) == 1)
            execute(header, length, call); // the drive went on
        call.gone = error == ENODEV;
        call.sense.clear();
        errno = error;
        returned = -1;
        break;
    }
    case kHost: {
        const uint16_t host = pick(script_, kHostStatuses);
        if (script_.choice(2) == 1)
            execute(header, length, call);
        header.host_status = host;
        header.driver_status = script_.byte();
        call.gone = host == 0x01;
        break;
    }
    case kDriver: {
        if (script_.choice(2) == 1)
            execute(header, length, call);
        header.status = header.masked_status = 0;
        header.sb_len_wr = 0;
        call.sense.clear();
        header.driver_status = pick(script_, kDriverStatuses);
        break;
    }
    case kResidual: {
        const int resid = residual(script_, length);
        const uint32_t taken = resid <= 0 ? length
                               : static_cast<uint32_t>(resid) >= length
                                   ? 0
                                   : length - static_cast<uint32_t>(resid);
        // A drive that takes a block short may judge the bank (and refuse
        // it) or complete without error and drop it.
        const bool judged = script_.choice(2) == 1;
        if (taken == length || judged || header.dxfer_direction != SG_DXFER_TO_DEV)
            call.good = !execute(header, taken, call).check() && taken == length;
        if (header.dxfer_direction == SG_DXFER_TO_DEV)
            header.resid = resid;
        break;
    }
    case kSense: {
        if (script_.choice(2) == 1)
            execute(header, length, call);
        const uint8_t layout = pick(script_, kSenseLayouts);
        const uint8_t key = script_.byte();
        const uint8_t asc = script_.byte();
        const uint8_t ascq = script_.byte();
        write_sense(layout, key, asc, ascq, header.sbp, header.mx_sb_len);
        header.sb_len_wr = pick(script_, kSenseLengths);
        // CHECK CONDITION in the status, the driver's sense flag, or both.
        const unsigned said = script_.variant(3);
        header.driver_status = said == 1 ? 0 : kDriverSense;
        const bool status = said != 2;
        header.status = status ? kCheckCondition : 0;
        header.masked_status = status ? kCheckCondition >> 1 : 0;
        const size_t room =
            header.sb_len_wr < header.mx_sb_len ? header.sb_len_wr : header.mx_sb_len;
        call.sense = shown_sense(header.sbp, room);
        break;
    }
    case kDuration: {
        const uint64_t lasted = about_time_out(script_, header.timeout);
        header.duration = static_cast<unsigned>(lasted);
        advance_clock(lasted);
        // Within its time-out the call says what the drive did; one that
        // lasted longer may come back as if all went well, whatever the
        // drive did (as Wine's pass-through does for a kernel time-out).
        if (lasted < header.timeout) {
            call.good = !execute(header, length, call).check();
            break;
        }
        if (script_.choice(2) == 1)
            execute(header, length, call);
        header.status = header.masked_status = 0;
        header.driver_status = 0;
        header.sb_len_wr = 0;
        header.resid = 0;
        call.sense.clear();
        break;
    }
    case kSignal: {
        const int signal = pick(script_, kSignals);
        if (record_.interrupted_at < 0)
            record_.interrupted_at = static_cast<int>(record_.calls.size());
        passthrough::take_interruption(signal);
        // The kernel cuts the call short on a thread that does not block
        // the signal; the drive goes on with the command.
        sigset_t blocked;
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        const emupc::Completion completion = execute(header, length, call);
        if (sigismember(&blocked, signal) == 1) {
            call.good = !completion.check();
        } else {
            call.cut_short = true;
            call.sense.clear();
            errno = EINTR;
            returned = -1;
        }
        break;
    }
    case kStatus: {
        if (script_.choice(2) == 1)
            execute(header, length, call);
        header.status = pick(script_, kStatuses);
        header.masked_status = header.status >> 1;
        header.driver_status = 0;
        header.sb_len_wr = 0;
        call.sense.clear();
        break;
    }
    default:
        call.good = !execute(header, length, call).check();
        break;
    }
    record_.calls.push_back(call);
    return returned;
}

FuzzKernel *kernel = nullptr;

void install_kernel(fuzz::Script &script, Drive &drive, Record &record) {
    auto made = std::make_unique<FuzzKernel>(script, drive, record);
    kernel = made.get();
    sg::install(std::move(made), places());
}

void finish_kernel(Record &record) {
    record.left_open = kernel->left_open();
}

} // namespace

System sg_system() {
    System system;
    system.program = sg::PROGRAM;
    system.port_names = {kBlock, kGeneric, kCopy};
    system.install = install_kernel;
    system.finish = finish_kernel;
    return system;
}

} // namespace seam
