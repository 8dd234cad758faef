// The emulated CD-RW's command layer served to a Linux guest's SCSI target
// through TCMU (target_core_user): the kernel puts each command into a ring
// mapped from /dev/uioN, this answers it and says so. With tcm_loop in front
// the drive appears as /dev/srN and /dev/sgN. Also three helpers the guest's
// test script lacks: holding a device open exclusively, another program that
// keeps a drive's generic node open and sends it TEST UNIT READY, and
// running a command as another user.
//
//   tcmu-cdrw serve NAME [--revision R] [--refuse-bank N] [--stall-bank N SECONDS]
//                        [--flash PATH] [--log PATH] [--abort-on-intervening] [--bank-ms MS]
//
// --log appends one line per command to PATH: its CDB in hex, as the target
// passed it.
//   tcmu-cdrw hold PATH SECONDS
//   tcmu-cdrw poke PATH MS SECONDS
//   tcmu-cdrw as-user UID COMMAND...
#include "emupc/scsi_cdrw.h"
#include "tcmu_ring.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint8_t SAM_GOOD = 0x00;
constexpr uint8_t SAM_CHECK_CONDITION = 0x02;
constexpr uint8_t OP_MODE_SELECT_10 = 0x55;
constexpr int PAGE_BANK = 6;
constexpr unsigned MAILBOX_VERSION = 2;

struct Options {
    std::string name;
    emupc::CdrwConfig drive;
    std::optional<int> stall_bank;
    int stall_seconds = 0;
    std::string log;
    int bank_ms = 0; // what every bank takes the drive
};

std::string first_line(const fs::path &path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The uio device whose name carries the TCMU device NAME.
std::string find_uio(const std::string &name, size_t &map_size) {
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator("/sys/class/uio", error)) {
        const std::string uio_name = first_line(entry.path() / "name");
        // The slashes on both sides make NAME match a whole component: "cd" does not match a uio
        // name with "/cdrw/" in it.
        if (uio_name.find("/" + name + "/") == std::string::npos)
            continue;
        // Base 0 lets strtoul take the 0x that sysfs writes before the size.
        map_size = std::strtoul(first_line(entry.path() / "maps/map0/size").c_str(), nullptr, 0);
        return "/dev/" + entry.path().filename().string();
    }
    return "";
}

struct Buffer {
    uint8_t *base;
    size_t length;
};

class Server {
  public:
    Server(const Options &options, uint8_t *map)
        : options_(options), faults_(options.drive), drive_(options.drive, faults_), map_(map) {
        // Append mode keeps the lines of earlier runs. If the file cannot be opened, log_ stays
        // null and answer writes no log.
        if (!options.log.empty())
            log_ = std::fopen(options.log.c_str(), "a");
    }
    ~Server() {
        if (log_ != nullptr)
            std::fclose(log_);
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Answers every command between the tail and the head of the ring.
    void drain() {
        int is_command = 0;
        // An entry is answered in place before the tail moves past it, since moving the tail gives
        // its room back to the kernel. Entries that are no commands are passed over without an
        // answer.
        while (void *entry = tcmu_ring_next(map_, &is_command)) {
            if (is_command)
                answer(entry);
            tcmu_ring_advance(map_, entry);
        }
    }

  private:
    void answer(void *entry) {
        emupc::Packet packet{};
        // The target layer passes the CDB's size by its operation code
        // group: 6, 10 or 12 bytes of the packet, never more.
        const uint8_t *cdb = tcmu_entry_cdb(map_, entry);
        const uint8_t group = cdb[0] >> 5;
        const size_t cdb_size = group == 0 ? 6 : group == 5 ? 12 : 10;
        std::memcpy(packet.data(), cdb, cdb_size);
        if (log_ != nullptr) {
            for (size_t i = 0; i < cdb_size; ++i)
                std::fprintf(log_, "%02X", cdb[i]);
            std::fprintf(log_, "\n");
            std::fflush(log_);
        }
        std::vector<Buffer> data;
        for (uint32_t i = 0; i < tcmu_entry_iov_count(entry); ++i)
            data.push_back({tcmu_entry_iov_base(map_, entry, i), tcmu_entry_iov_length(entry, i)});

        if (options_.drive.abort_on_intervening)
            std::fprintf(stderr, "tcmu-cdrw: %s: command %02X\n", options_.name.c_str(), packet[0]);
        if (packet[0] == OP_MODE_SELECT_10 && options_.bank_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.bank_ms));
        if (packet[0] == OP_MODE_SELECT_10 && options_.stall_bank &&
            *options_.stall_bank == packet[PAGE_BANK]) {
            std::fprintf(stderr, "tcmu-cdrw: stalling bank %02X for %d s\n", packet[PAGE_BANK],
                         options_.stall_seconds);
            std::this_thread::sleep_for(std::chrono::seconds(options_.stall_seconds));
        }

        emupc::CommandPlan plan = drive_.start(packet);
        emupc::Completion completion = plan.completion;
        if (plan.phase == emupc::DataPhase::In) {
            size_t at = 0;
            for (const Buffer &b : data) {
                const size_t left = plan.data_in.size() - std::min(at, plan.data_in.size());
                const size_t count = std::min(b.length, left);
                std::memcpy(b.base, plan.data_in.data() + at, count);
                at += count;
            }
        } else if (plan.phase == emupc::DataPhase::Out) {
            std::vector<uint8_t> out;
            for (const Buffer &b : data)
                out.insert(out.end(), b.base, b.base + b.length);
            out.resize(std::min<size_t>(out.size(), plan.data_out_length));
            completion = drive_.finish(packet, out);
            if (completion.commit_flash)
                drive_.commit_flash();
        }
        if (completion.check()) {
            std::array<uint8_t, emupc::kRequestSenseLength> sense = emupc::fixed_sense(completion);
            tcmu_entry_respond(entry, SAM_CHECK_CONDITION, sense.data(), sense.size());
        } else {
            tcmu_entry_respond(entry, SAM_GOOD, nullptr, 0);
        }
    }

    Options options_;
    emupc::SettingsPlan faults_; // before the drive, which asks it
    emupc::ScsiCdrw drive_;
    uint8_t *map_;
    std::FILE *log_ = nullptr;
};

int serve(const Options &options) {
    size_t map_size = 0;
    std::string uio;
    // The uio device may appear after this program starts: up to 100 tries with 50 ms between
    // them, about 5 s.
    for (int attempt = 0; attempt < 100 && uio.empty(); ++attempt) {
        uio = find_uio(options.name, map_size);
        if (uio.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (uio.empty() || map_size == 0) {
        std::fprintf(stderr, "tcmu-cdrw: no uio device for %s\n", options.name.c_str());
        return 1;
    }
    const int fd = ::open(uio.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror(uio.c_str());
        return 1;
    }
    // Offset 0 picks the device's first map, whose size find_uio read. MAP_SHARED lets the kernel
    // see the responses and the moved tail.
    void *map = ::mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    if (tcmu_ring_version(map) != MAILBOX_VERSION) {
        std::fprintf(stderr, "tcmu-cdrw: mailbox version %u\n", tcmu_ring_version(map));
        return 1;
    }
    Server server(options, static_cast<uint8_t *>(map));
    std::fprintf(stderr, "tcmu-cdrw: serving %s on %s\n", options.name.c_str(), uio.c_str());
    for (;;) {
        // A uio read blocks until the event count changes and takes exactly four bytes. The drain
        // comes before the write, because the write makes the kernel look at the moved tail; one
        // write covers all commands answered in that drain. A command that arrives meanwhile is
        // either answered in the same drain or makes the next read return at once.
        uint32_t events = 0;
        if (::read(fd, &events, sizeof events) != sizeof events)
            continue;
        server.drain();
        if (::write(fd, &events, sizeof events) != sizeof events)
            std::perror("tcmu-cdrw: telling the kernel");
    }
}

int hold(const char *path, int seconds) {
    // On a Linux block device, O_EXCL without O_CREAT claims the device and fails with EBUSY if it
    // is already claimed. O_NONBLOCK opens a CD drive even with no disc in it. The claim ends with
    // the process.
    const int fd = ::open(path, O_RDONLY | O_EXCL | O_NONBLOCK);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    std::printf("holding %s\n", path);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}

// Another program on the drive: its generic node open, without O_EXCL,
// and a TEST UNIT READY every `period_ms`.
int poke(const char *path, int period_ms, int seconds) {
    const int fd = ::open(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    std::printf("poking %s\n", path);
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // Six zero bytes are a whole TEST UNIT READY, whose operation code is 0x00.
        unsigned char cdb[6] = {};
        unsigned char sense[32];
        sg_io_hdr_t header{};
        header.interface_id = 'S';
        header.cmd_len = sizeof cdb;
        header.cmdp = cdb;
        header.mx_sb_len = sizeof sense;
        header.sbp = sense;
        header.dxfer_direction = SG_DXFER_NONE;
        // In milliseconds. The result of the ioctl is not used, so a drive that is not ready does
        // not end the loop.
        header.timeout = 5000;
        ::ioctl(fd, SG_IO, &header);
        std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
    }
    return 0;
}

int as_user(int uid, char **command) {
    // The group goes first: once setuid has given up root, setgid would no longer be permitted.
    // UID serves as the group number too.
    if (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0) {
        std::perror("setuid");
        return 1;
    }
    ::execv(command[0], command);
    // Reached only if execv failed. It does not search PATH, so COMMAND must begin with the path
    // of a program.
    std::perror(command[0]);
    return 1;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc >= 3 && std::strcmp(argv[1], "serve") == 0) {
        Options options;
        options.name = argv[2];
        options.drive.ten_byte_cdb = true;
        options.drive.program_seconds = 0;
        for (int i = 3; i < argc; ++i) {
            const std::string option = argv[i];
            // An option without its value fails its own test and falls through to the unknown
            // option message, with status 2.
            if (option == "--revision" && i + 1 < argc)
                options.drive.revision = argv[++i];
            else if (option == "--refuse-bank" && i + 1 < argc)
                options.drive.refuse_bank = std::atoi(argv[++i]);
            else if (option == "--flash" && i + 1 < argc)
                options.drive.flash_path = argv[++i];
            else if (option == "--log" && i + 1 < argc)
                options.log = argv[++i];
            else if (option == "--abort-on-intervening")
                options.drive.abort_on_intervening = true;
            else if (option == "--bank-ms" && i + 1 < argc)
                options.bank_ms = std::atoi(argv[++i]);
            else if (option == "--stall-bank" && i + 2 < argc) {
                options.stall_bank = static_cast<int>(std::strtol(argv[++i], nullptr, 0));
                options.stall_seconds = std::atoi(argv[++i]);
            } else {
                std::fprintf(stderr, "tcmu-cdrw: unknown option %s\n", option.c_str());
                return 2;
            }
        }
        return serve(options);
    }
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0)
        return hold(argv[2], std::atoi(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "poke") == 0)
        return poke(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc >= 4 && std::strcmp(argv[1], "as-user") == 0)
        return as_user(std::atoi(argv[2]), argv + 3);
    std::fprintf(stderr, "usage: tcmu-cdrw serve NAME [options] | hold PATH SECONDS | "
                         "poke PATH MS SECONDS | as-user UID COMMAND...\n");
    return 2;
}
