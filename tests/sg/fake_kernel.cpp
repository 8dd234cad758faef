/*
 * Plays the kernel for the SG_IO port: it opens device nodes, carries commands to emulated drives
 * and logs each event as it happens. The constructor turns each device into a drive and its nodes;
 * opening a node yields a descriptor, which io and close then look up. The sg and sr nodes of one
 * device lead to the same drive, so what comes in through one, or from another party, changes what
 * the other sees. Planned faults are applied in io, mostly before the drive is asked. The sysfs
 * writer stands apart and shares only the device descriptions.
 */
#include "fake_kernel.h"

#include "emupc/scsi_cdrw.h"
#include "ports/linux/sg_state.h"
#include "ports/passthrough/core.h"
#include "shared/progress.h"
#include "tests/support/drive_answer.h"
#include "tests/support/passthrough_run.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

namespace sgtest {

namespace {

using namespace support;

constexpr int FIRST_FD = 1000;
constexpr uint8_t OP_TEST_UNIT_READY = 0x00;
// GET EVENT STATUS NOTIFICATION, polled, media class: what the block layer
// asks of a CD drive.
constexpr emupc::Packet EVENT_STATUS = {0x4A, 0x01, 0x00, 0x00, 0x10, 0x00,
                                        0x00, 0x00, 0x08, 0x00, 0x00, 0x00};
// The masked form is the status byte shifted right by one: CHECK CONDITION 0x02 becomes 0x01.
constexpr uint8_t MASKED_CHECK_CONDITION = 0x01;
constexpr uint16_t DID_TIME_OUT = 0x03;
constexpr uint16_t DRIVER_SENSE = 0x08;

// Cuts the sense to the caller's buffer and reports the length written: 18 bytes with mx_sb_len 8
// give 8 bytes and sb_len_wr 8. Empty sense still ends in CHECK CONDITION, with sb_len_wr 0.
void set_sense(sg_io_hdr_t &header, const std::vector<uint8_t> &sense) {
    header.status = SAM_CHECK_CONDITION;
    header.masked_status = MASKED_CHECK_CONDITION;
    header.driver_status = DRIVER_SENSE;
    const size_t length = std::min<size_t>(sense.size(), header.mx_sb_len);
    std::copy(sense.begin(), sense.begin() + static_cast<long>(length), header.sbp);
    header.sb_len_wr = static_cast<unsigned char>(length);
}

void set_sense(sg_io_hdr_t &header, const emupc::Completion &completion) {
    const auto fixed = emupc::fixed_sense(completion);
    set_sense(header, std::vector<uint8_t>(fixed.begin(), fixed.end()));
}

// One clock for the whole process, not reset by a new FakeKernel, so only differences between two
// readings mean anything.
std::atomic<uint64_t> kernel_time_ms{0};

} // namespace

uint64_t kernel_milliseconds() {
    return kernel_time_ms.load();
}

struct FakeKernel::Impl {
    // `device` indexes devices, faults and drives alike, which the constructor fills in step;
    // `block` is true for srN and false for sgN.
    struct Node {
        std::string path;
        size_t device;
        bool block;
    };
    struct Open {
        size_t node;
        int flags;
    };
    std::vector<FakeDevice> devices;
    // Each drive's fault plan, before the drive that asks it.
    std::vector<std::unique_ptr<emupc::SettingsPlan>> faults;
    // Declared after the plans so that it is destroyed before them. The plans sit behind pointers,
    // so their addresses hold while the vector grows.
    std::vector<std::unique_ptr<emupc::ScsiCdrw>> drives;
    std::vector<Node> nodes;
    std::map<int, Open> open_nodes;
    // Numbers are not reused, so a descriptor kept after its close ends in EBADF instead of
    // reaching a later open.
    int next_fd = FIRST_FD;
    std::ofstream log;

    void note(const std::string &line) {
        log << line << "\n";
        // Flushed line by line, so the log holds everything noted so far even if a signal ends the
        // process.
        log.flush();
    }

    // Another party's command, answered by the drive as any other.
    void intervene(size_t device, const emupc::Packet &packet) {
        note("other " + hex(packet.data(), packet.size()));
        answer_other(*drives[device], packet);
    }

    // The block layer's commands at an open or close of srN.
    void media_check(size_t device) {
        intervene(device, EVENT_STATUS);
        intervene(device, emupc::Packet{OP_TEST_UNIT_READY});
    }

    // Wanted flags of 0 match any open of the node; O_EXCL matches exclusive holders alone.
    bool opened(size_t node, int flags_wanted) const {
        for (const auto &[fd, open] : open_nodes)
            if (open.node == node && (open.flags & flags_wanted) == flags_wanted)
                return true;
        return false;
    }

    // The kernel's polling stops while someone holds srN O_EXCL read-write.
    bool polling_suspended(size_t device) const {
        // The access mode is a field, not a flag, hence the O_ACCMODE mask. A hold on sgN does not
        // count, and a device without srN is never suspended.
        for (size_t n = 0; n < nodes.size(); ++n)
            if (nodes[n].device == device && nodes[n].block)
                for (const auto &[fd, open] : open_nodes)
                    if (open.node == n && (open.flags & O_EXCL) &&
                        (open.flags & O_ACCMODE) == O_RDWR)
                        return true;
        return false;
    }
};

FakeKernel::FakeKernel(std::vector<FakeDevice> devices, std::filesystem::path log)
    : impl_(std::make_unique<Impl>()) {
    // Moved in first, because the drives below are built from the stored devices and the parameter
    // is empty from here on.
    impl_->devices = std::move(devices);
    impl_->log.open(log, std::ios::app);
    // Puts the commands' timing on the fake clock, so a time-out passes without real waiting. It
    // is a plain function and stays valid after this object is gone.
    passthrough::core.command_clock = kernel_milliseconds;
    for (size_t i = 0; i < impl_->devices.size(); ++i) {
        const FakeDevice &device = impl_->devices[i];
        impl_->faults.push_back(std::make_unique<emupc::SettingsPlan>(device.drive));
        impl_->drives.push_back(
            std::make_unique<emupc::ScsiCdrw>(device.drive, *impl_->faults.back()));
        impl_->nodes.push_back({"/dev/sg" + std::to_string(device.sg), i, false});
        if (device.sr)
            impl_->nodes.push_back({"/dev/sr" + std::to_string(*device.sr), i, true});
    }
}

FakeKernel::~FakeKernel() = default;

// Exclusion is checked before permission, so a drive both busy and read-only gives EBUSY to an
// exclusive read-write open of srN. The new open is recorded only after the checks and so never
// conflicts with itself. With O_RDWR 2 and O_EXCL 0x80 the log line ends in "82".
int FakeKernel::open(const std::string &path, int flags) {
    char text[32];
    std::snprintf(text, sizeof text, " %X", static_cast<unsigned>(flags));
    const std::string line = "open " + path + text;
    const auto refuse = [&](int error, const char *name) {
        impl_->note(line + " refused " + name);
        // Set after the log is written, since writing the stream may change errno.
        errno = error;
        return -1;
    };
    for (size_t n = 0; n < impl_->nodes.size(); ++n) {
        const Impl::Node &node = impl_->nodes[n];
        if (node.path != path)
            continue;
        const FakeDevice &device = impl_->devices[node.device];
        const bool exclusive = (flags & O_EXCL) != 0;
        if (node.block && exclusive && (device.busy || impl_->opened(n, O_EXCL)))
            return refuse(EBUSY, "EBUSY");
        if (!node.block && (impl_->opened(n, O_EXCL) ||
                            (exclusive && (device.generic_shared || impl_->opened(n, 0)))))
            return refuse(EBUSY, "EBUSY");
        if ((flags & O_ACCMODE) == O_RDWR && device.read_only)
            return refuse(EACCES, "EACCES");
        impl_->note(line);
        const int fd = impl_->next_fd++;
        impl_->open_nodes[fd] = {n, flags};
        if (node.block)
            impl_->media_check(node.device);
        return fd;
    }
    return refuse(ENOENT, "ENOENT");
}

void FakeKernel::close(int fd) {
    const auto found = impl_->open_nodes.find(fd);
    if (found == impl_->open_nodes.end())
        return;
    // Refers to the node table, not to the open entry, so it outlives the erase below. A
    // descriptor that is unknown or already closed is ignored without a log line.
    const Impl::Node &node = impl_->nodes[found->second.node];
    impl_->note("close " + node.path);
    impl_->open_nodes.erase(found);
    if (node.block)
        impl_->media_check(node.device);
}

// Returns 0 when the ioctl itself completed, with the command's fate in the header, and -1 with
// errno when it failed. The order matters: the command is logged, other parties' commands reach
// the drive, then the first matching fault decides and the rest are skipped. Except for the
// interrupted call, a fault returns without the drive seeing the command.
int FakeKernel::io(int fd, sg_io_hdr_t &header) {
    const auto found = impl_->open_nodes.find(fd);
    if (found == impl_->open_nodes.end()) {
        errno = EBADF;
        return -1;
    }
    const Impl::Node &node = impl_->nodes[found->second.node];
    const FakeDevice &device = impl_->devices[node.device];
    emupc::ScsiCdrw &drive = *impl_->drives[node.device];
    const char *direction = header.dxfer_direction == SG_DXFER_FROM_DEV ? "in"
                            : header.dxfer_direction == SG_DXFER_TO_DEV ? "out"
                                                                        : "none";
    impl_->note("io " + node.path + " " + hex(header.cmdp, header.cmd_len) + " " + direction + " " +
                std::to_string(header.dxfer_len) + " " + std::to_string(header.timeout));
    // Cleared for a header used again: the branches below set just the fields that differ from
    // success.
    header.status = header.masked_status = 0;
    header.host_status = header.driver_status = 0;
    header.sb_len_wr = 0;
    header.resid = 0;
    header.info = 0;

    // A copy for choosing faults: a shorter CDB is padded with zeros, a longer one cut. The drive
    // is given the caller's own bytes.
    emupc::Packet packet{};
    std::copy(header.cmdp, header.cmdp + std::min<size_t>(header.cmd_len, packet.size()),
              packet.begin());
    const bool bank = packet[0] == OP_MODE_SELECT_10;
    if (bank) {
        // Both interventions can precede one bank, the event poll first; sharing and intervene_at
        // together still send a single TEST UNIT READY.
        if (device.polled && !impl_->polling_suspended(node.device))
            impl_->intervene(node.device, EVENT_STATUS);
        if (device.generic_shared ||
            (device.intervene_at && *device.intervene_at == packet[PAGE_BANK]))
            impl_->intervene(node.device, emupc::Packet{OP_TEST_UNIT_READY});
    }
    if (device.wait_for_indicator)
        impl_->note(indicator_turned() ? "indicator turned" : "indicator still");
    // The signal goes to the process, so the system may deliver it to any thread that does not
    // block it.
    if (bank && device.interrupt_at && *device.interrupt_at == packet[PAGE_BANK]) {
        ::kill(::getpid(), SIGTERM);
        wait_for_notice();
        sigset_t blocked;
        // A null new set changes nothing and just reads this thread's mask. With SIGTERM blocked
        // the call cannot be cut short, and the command goes on through the checks below.
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        if (sigismember(&blocked, SIGTERM) != 1) {
            // The signal could have landed on this thread: the ioctl ends
            // with EINTR while the drive goes on with the command.
            answer_packet(drive, header.cmdp, header.cmd_len, support::Flow::out,
                          static_cast<uint8_t *>(header.dxferp), header.dxfer_len);
            impl_->note("interrupted");
            errno = EINTR;
            return -1;
        }
    }
    if (bank && device.time_out_at && *device.time_out_at == packet[PAGE_BANK]) {
        header.host_status = DID_TIME_OUT;
        return 0;
    }
    if (bank && device.kernel_fault_at && *device.kernel_fault_at == packet[PAGE_BANK]) {
        header.host_status = device.fault_host;
        header.driver_status = device.fault_driver;
        // Without an errno the ioctl succeeds and the fault shows in the host and driver status
        // alone.
        if (device.fault_errno == 0)
            return 0;
        errno = device.fault_errno;
        return -1;
    }
    if (bank && device.silent_at && *device.silent_at == packet[PAGE_BANK]) {
        // The clock is the only trace: a time-out of 60000 moves it on by 60000 ms while every
        // status stays zero.
        kernel_time_ms += header.timeout;
        return 0;
    }
    if (bank && device.short_at && *device.short_at == packet[PAGE_BANK]) {
        // The residue counts bytes not transferred: 4096 asked and 16 left reads as 4080 taken.
        header.resid = static_cast<int>(device.short_by);
        return 0;
    }
    // Matches any opcode, a bank's included, but a bank's own fault above comes first.
    if (device.refuse && *device.refuse == packet[0]) {
        if (!device.refuse_sense.empty())
            set_sense(header, device.refuse_sense);
        else
            set_sense(header, support::invalid_opcode());
        return 0;
    }

    const support::Flow flow = header.dxfer_direction == SG_DXFER_FROM_DEV ? support::Flow::in
                               : header.dxfer_direction == SG_DXFER_TO_DEV ? support::Flow::out
                                                                           : support::Flow::none;
    const emupc::Completion completion =
        support::answer_packet(drive, header.cmdp, header.cmd_len, flow,
                               static_cast<uint8_t *>(header.dxferp), header.dxfer_len);
    // Without a check condition the zeros set above stand and read as GOOD.
    if (completion.check())
        set_sense(header, completion);
    return 0;
}

// For sg 1 and sr 0, class/scsi_generic/sg1/device links to
// devices/platform/cdrw1/host1/target1:0:0/1:0:0:0. Use a fresh directory, as making a link that
// exists throws, and an absolute path, as a relative target would be resolved from the link's own
// place.
void write_sysfs(const std::filesystem::path &sysfs, const std::vector<FakeDevice> &devices) {
    namespace fs = std::filesystem;
    for (const FakeDevice &device : devices) {
        // As the kernel links it: the class's entry to the device's place
        // on its bus, below its SCSI host.
        const std::string host = std::to_string(device.sg);
        const fs::path place = sysfs / "devices" / "platform" / ("cdrw" + host) / ("host" + host) /
                               ("target" + host + ":0:0") / (host + ":0:0:0");
        fs::create_directories(place);
        const fs::path entry = sysfs / "class" / "scsi_generic" / ("sg" + host);
        fs::create_directories(entry);
        fs::create_directory_symlink(place, entry / "device");
        const fs::path dir = entry / "device";
        std::ofstream(dir / "type") << device.type << "\n";
        // parent_path works on the text of the path, so "dev" lands beside the link in the class
        // entry, not above the device's place. An empty number leaves no file.
        if (!device.generic_number.empty())
            std::ofstream(dir.parent_path() / "dev") << device.generic_number << "\n";
        if (device.sr) {
            const std::string sr = "sr" + std::to_string(*device.sr);
            // The directory names carry the pairing both ways: block/sr0 below the device leads
            // from sgN to srN, and scsi_generic/sg1 below the block entry leads back.
            fs::create_directories(dir / "block" / sr);
            fs::create_directories(sysfs / "block" / sr / "device" / "scsi_generic" /
                                   ("sg" + std::to_string(device.sg)));
            if (!device.block_number.empty())
                std::ofstream(sysfs / "block" / sr / "dev") << device.block_number << "\n";
        }
    }
}

} // namespace sgtest
