// The dry run's copy of a drive. This is the one file of the Linux port that
// uses the emulated PC: its drive command layer (emupc/scsi_cdrw.h) answers
// the banks behind the same PassThrough the real run uses, so the sequence,
// the transport and every screen are the real run's own code. The emulated
// PC's ports, interrupts and clock (ports/host/machine.h) stay out:
// the upgrade never leaves SG_IO.
#include "ports/linux/dry_run.h"

#include "atapi/catalogue.h"
#include "control/sequence.h"
#include "control/startup.h"
#include "emupc/scsi_cdrw.h"
#include "ports/linux/sg_state.h"
#include "ports/linux/sg_wire.h"
#include "ports/passthrough/core.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace sg {

namespace {

// Where a copy stands on the emulated PC of a replay: the primary master,
// alone.
constexpr const char *COPY_POSITION = "0";

// INQUIRY text fields, for the saved copy's comment.
constexpr size_t INQUIRY_VENDOR = 8;
constexpr size_t INQUIRY_PRODUCT = 16;
constexpr size_t INQUIRY_REVISION = 32;
constexpr size_t INQUIRY_FIELDS_END = 36;

struct Options {
    bool on = false;
    std::string save;
} options;

// What the drive said to one of the two commands it gets.
struct Reply {
    std::vector<uint8_t> data;            // as the upgrade received it
    std::optional<uint8_t> refused_error; // the error register of a refusal
    bool known() const { return !data.empty() || refused_error; }
};

// A drive answered at packet level by the emulated drive's command layer,
// with sense as a SCSI target gives it.
class Copy {
  public:
    explicit Copy(const emupc::CdrwConfig &config) : faults_(config), drive_(config, faults_) {}

    int answer(sg_io_hdr_t &header) {
        header.status = header.masked_status = 0;
        header.host_status = header.driver_status = 0;
        header.sb_len_wr = 0;
        header.info = 0;
        emupc::Packet packet{};
        std::copy_n(header.cmdp, std::min<size_t>(header.cmd_len, packet.size()), packet.begin());
        auto *data = static_cast<uint8_t *>(header.dxferp);
        uint32_t moved = 0;
        emupc::Completion completion;
        if (const std::optional<uint8_t> error = faults_.refusal(packet[0])) {
            completion = emupc::Completion::with_error(*error);
            drive_.record(completion);
        } else {
            const emupc::CommandPlan plan = drive_.start(packet);
            completion = plan.completion;
            if (plan.phase == emupc::DataPhase::In && header.dxfer_direction == SG_DXFER_FROM_DEV) {
                moved =
                    static_cast<uint32_t>(std::min<size_t>(plan.data_in.size(), header.dxfer_len));
                std::copy_n(plan.data_in.begin(), moved, data);
            } else if (plan.phase == emupc::DataPhase::Out) {
                std::vector<uint8_t> out;
                if (header.dxfer_direction == SG_DXFER_TO_DEV) {
                    moved = std::min(header.dxfer_len, plan.data_out_length);
                    out.assign(data, data + moved);
                }
                completion = drive_.finish(packet, out);
                if (completion.commit_flash)
                    drive_.commit_flash();
            }
        }
        header.resid = static_cast<int>(header.dxfer_len - moved);
        if (completion.check())
            give_sense(header, completion);
        return 0;
    }

  private:
    static void give_sense(sg_io_hdr_t &header, const emupc::Completion &completion) {
        unsigned char sense[SENSE_FIXED_LENGTH] = {};
        sense[0] = SENSE_FIXED_CURRENT;
        sense[SENSE_FIXED_KEY] = static_cast<unsigned char>(completion.key);
        sense[SENSE_FIXED_ADDITIONAL_LENGTH] =
            SENSE_FIXED_LENGTH - SENSE_FIXED_ADDITIONAL_LENGTH - 1;
        sense[SENSE_FIXED_ASC] = completion.asc;
        header.status = SAM_CHECK_CONDITION;
        header.masked_status = SAM_CHECK_CONDITION >> 1;
        header.driver_status = DRIVER_SENSE;
        const size_t length = std::min<size_t>(sizeof sense, header.mx_sb_len);
        std::copy_n(sense, length, header.sbp);
        header.sb_len_wr = static_cast<unsigned char>(length);
    }

    emupc::SettingsPlan faults_; // before the drive, which asks it
    emupc::ScsiCdrw drive_;
};

// One device node: what its drive answered, then its copy.
struct Node {
    Reply inquiry;
    Reply mode_sense;
    std::unique_ptr<Copy> copy;
};

bool is_read(uint8_t opcode) {
    return opcode == cdrw::OP_INQUIRY || opcode == cdrw::OP_MODE_SENSE_10;
}

// What the copy is: the drive's own replies, its refusals as refusals, the
// emulated drive's defaults for the rest.
emupc::CdrwConfig config_of(const Node &node) {
    emupc::CdrwConfig config;
    config.inquiry_data = node.inquiry.data;
    config.mode_sense_data = node.mode_sense.data;
    if (node.inquiry.refused_error) {
        config.refuse_command = cdrw::OP_INQUIRY;
        config.refuse_error = *node.inquiry.refused_error;
    } else if (node.mode_sense.refused_error) {
        config.refuse_command = cdrw::OP_MODE_SENSE_10;
        config.refuse_error = *node.mode_sense.refused_error;
    }
    return config;
}

// Up to the first command the drive does not get, its INQUIRY and MODE
// SENSE go to it and their replies are kept; from then on the copy made of
// those replies answers everything for that node.
class CopyLink : public PassThrough {
  public:
    explicit CopyLink(std::unique_ptr<PassThrough> drives) : drives_(std::move(drives)) {}

    int open(const std::string &path, int flags) override {
        const int fd = drives_->open(path, flags);
        if (fd >= 0) {
            fds_[fd] = path;
            if ((flags & O_ACCMODE) == O_RDWR)
                chosen_ = path;
        }
        return fd;
    }

    int io(int fd, sg_io_hdr_t &header) override {
        const auto found = fds_.find(fd);
        if (found == fds_.end() || header.cmd_len == 0)
            return drives_->io(fd, header);
        Node &node = nodes_[found->second];
        const uint8_t opcode = header.cmdp[0];
        if (!node.copy && is_read(opcode)) {
            const int result = drives_->io(fd, header);
            keep(opcode == cdrw::OP_INQUIRY ? node.inquiry : node.mode_sense, result, header);
            return result;
        }
        if (!node.copy)
            node.copy = std::make_unique<Copy>(config_of(node));
        copied_ = found->second;
        return node.copy->answer(header);
    }

    void close(int fd) override {
        fds_.erase(fd);
        drives_->close(fd);
    }

    // The node whose copy took the download, empty before.
    std::string copied() const { return copied_; }
    // That node, else the one the upgrade opened read-write, else empty.
    std::string chosen() const { return copied_.empty() ? chosen_ : copied_; }
    const Node *node(const std::string &path) const {
        const auto found = nodes_.find(path);
        return found == nodes_.end() ? nullptr : &found->second;
    }

  private:
    // A reply as the transport takes it: good data, or a refusal with its
    // sense key. A failure of the link itself tells nothing of the drive.
    static void keep(Reply &reply, int result, const sg_io_hdr_t &header) {
        reply = Reply{};
        const uint16_t driver = header.driver_status & DRIVER_BYTE_MASK;
        if (result != 0 || header.host_status != 0)
            return;
        if ((header.status & STATUS_MASK) == SAM_CHECK_CONDITION ||
            (driver == DRIVER_SENSE && header.sb_len_wr > 0)) {
            const std::optional<Sense> sense = sense_of(header.sbp, header.sb_len_wr);
            reply.refused_error =
                static_cast<uint8_t>((sense ? sense->key << 4 : 0) | emupc::kErrorAbrt);
            return;
        }
        if (driver != 0 || header.status != 0 || header.dxfer_direction != SG_DXFER_FROM_DEV)
            return;
        const auto *data = static_cast<const uint8_t *>(header.dxferp);
        reply.data.assign(data, data + bytes_received(header));
    }

    std::unique_ptr<PassThrough> drives_;
    std::map<int, std::string> fds_;
    std::map<std::string, Node> nodes_;
    std::string chosen_;
    std::string copied_;
};

CopyLink *copy_link = nullptr; // owned by the back end's state

class InquiryOnly : public PassThrough {
  public:
    explicit InquiryOnly(std::unique_ptr<PassThrough> drives) : drives_(std::move(drives)) {}

    int open(const std::string &path, int flags) override { return drives_->open(path, flags); }
    int io(int fd, sg_io_hdr_t &header) override {
        const bool allowed = header.cmd_len > 0 && header.cmdp != nullptr &&
                             is_read(header.cmdp[0]) && header.dxfer_direction != SG_DXFER_TO_DEV &&
                             header.dxfer_direction != SG_DXFER_TO_FROM_DEV;
        if (!allowed) {
            errno = EPERM;
            return -1;
        }
        return drives_->io(fd, header);
    }
    void close(int fd) override { drives_->close(fd); }

  private:
    std::unique_ptr<PassThrough> drives_;
};

std::string hex(const std::vector<uint8_t> &bytes) {
    std::string text;
    char two[3];
    for (uint8_t byte : bytes) {
        std::snprintf(two, sizeof two, "%02X", byte);
        text += two;
    }
    return text;
}

// Printable ASCII as it is, anything else (a newline in a path) as '?'.
std::string printable(const std::string &text) {
    std::string out = text;
    for (char &c : out)
        if (c < 0x20 || c > 0x7E)
            c = '?';
    return out;
}

std::string field(const std::vector<uint8_t> &inquiry, size_t from, size_t to) {
    return printable(std::string(inquiry.begin() + static_cast<long>(from),
                                 inquiry.begin() + static_cast<long>(to)));
}

// The copy as a machine description for the emulated PC.
std::string machine_text(const std::string &path, const emupc::CdrwConfig &config) {
    std::string text = "# The drive of " + printable(path) +
                       " as cdrwflash-sg --dry-run copied it: its INQUIRY data and\n"
                       "# MODE SENSE reply. Replay: CDRWFLASH_MACHINE=THIS_FILE cdrwflash "
                       "FIRMWARE\n";
    const std::vector<uint8_t> &inquiry = config.inquiry_data;
    if (inquiry.size() >= INQUIRY_FIELDS_END)
        text += "# vendor '" + field(inquiry, INQUIRY_VENDOR, INQUIRY_PRODUCT) + "', product '" +
                field(inquiry, INQUIRY_PRODUCT, INQUIRY_REVISION) + "', revision '" +
                field(inquiry, INQUIRY_REVISION, INQUIRY_FIELDS_END) + "'\n";
    if (config.mode_sense_data.empty() && !config.refuse_command)
        text += "# No MODE SENSE reply: the run ended before it; the emulated drive's page stands "
                "in.\n";
    text += std::string(COPY_POSITION) + " cdrw";
    if (!inquiry.empty())
        text += " inquiry=" + hex(inquiry);
    if (!config.mode_sense_data.empty())
        text += " mode_sense=" + hex(config.mode_sense_data);
    char number[8];
    text += " signature=";
    for (size_t i = 0; i < config.signature.size(); ++i) {
        std::snprintf(number, sizeof number, "%s0x%02X", i == 0 ? "" : ",", config.signature[i]);
        text += number;
    }
    if (config.refuse_command) {
        std::snprintf(number, sizeof number, "0x%02X", *config.refuse_command);
        text += std::string(" refuse_command=") + number;
        std::snprintf(number, sizeof number, "0x%02X", config.refuse_error);
        text += std::string(" error=") + number;
    }
    return text + "\n";
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa;
    struct stat sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The node of the drive the upgrade was for: the one it opened, or the only
// one it listed.
std::string drive_to_save() {
    const std::string chosen = copy_link->chosen();
    if (!chosen.empty())
        return chosen;
    const State &st = state();
    if (cdrw::upgrade_drives == 1 && cdrw::driveid >= 0 &&
        static_cast<unsigned>(cdrw::driveid) < passthrough::drive_count)
        return st.drives[cdrw::driveid].node;
    return "";
}

// The reason the copy was not saved, empty when it was.
std::string save_copy(const std::string &path) {
    const std::string drive = drive_to_save();
    const Node *node = drive.empty() ? nullptr : copy_link->node(drive);
    if (node == nullptr || !node->inquiry.known())
        return drive.empty() ? "no drive was chosen" : "no INQUIRY data of " + drive + " to copy";
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return "it is not a regular file";
    if (same_file(path, cdrw::initfile))
        return "it is the firmware file";
    // Without FILE the image is the program's own executable.
    if (same_file(path, "/proc/self/exe"))
        return "it is the program itself";
    const std::string aside = path + ".new";
    {
        std::ofstream file(aside, std::ios::trunc);
        file << machine_text(drive, config_of(*node));
        if (!file)
            return std::string("cannot write ") + aside;
    }
    if (std::rename(aside.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(aside.c_str());
        return "cannot rename " + aside + ": " + std::strerror(error);
    }
    std::fprintf(stderr,
                 "cdrwflash-sg: the copy of %s is in %s; replay it with CDRWFLASH_MACHINE=%s "
                 "cdrwflash FIRMWARE\n",
                 printable(drive).c_str(), printable(path).c_str(), printable(path).c_str());
    return "";
}

} // namespace

bool take_dry_run_options(std::vector<char *> &args) {
    std::vector<char *> kept;
    bool save_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && std::strcmp(args[i], "--dry-run") == 0) {
            options.on = true;
            continue;
        }
        if (i > 0 && std::strcmp(args[i], "--save") == 0) {
            if (i + 1 == args.size() || args[i + 1][0] == '\0')
                return false;
            options.save = args[++i];
            save_given = true;
            continue;
        }
        kept.push_back(args[i]);
    }
    args = kept;
    return !save_given || options.on;
}

bool dry_run_requested() {
    return options.on;
}

std::unique_ptr<PassThrough> inquiry_only(std::unique_ptr<PassThrough> drives) {
    return std::make_unique<InquiryOnly>(std::move(drives));
}

void start_dry_run() {
    State &st = state();
    auto link = std::make_unique<CopyLink>(inquiry_only(std::move(st.pass_through)));
    copy_link = link.get();
    st.pass_through = std::move(link);
}

bool finish_dry_run() {
    // A link installed since is no dry run's.
    if (!options.on || copy_link == nullptr || state().pass_through.get() != copy_link)
        return true;
    const std::string copied = copy_link->copied();
    std::fprintf(stderr,
                 "cdrwflash-sg: dry run%s: nothing was sent to the drive but INQUIRY and MODE "
                 "SENSE; a real run would end as shown above\n",
                 copied.empty() ? "" : (" on a copy of " + printable(copied)).c_str());
    if (options.save.empty())
        return true;
    const std::string failure = save_copy(options.save);
    if (failure.empty())
        return true;
    std::fprintf(stderr, "cdrwflash-sg: --save %s: %s; nothing saved\n",
                 printable(options.save).c_str(), failure.c_str());
    return false;
}

} // namespace sg
