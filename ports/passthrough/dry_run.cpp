// The dry run's copy of a drive. This is the one file of the pass-through
// core that uses the emulated PC: its drive command layer (emupc/scsi_cdrw.h)
// answers the banks in the carrier's stead, so the sequence, the transport
// and every screen are the real run's own code. The emulated PC's ports,
// interrupts and clock stay out: the upgrade never leaves the pass-through.
#include "ports/passthrough/dry_run.h"

#include "atapi/catalogue.h"
#include "control/sequence.h"
#include "emupc/scsi_cdrw.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/scsi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace passthrough {

// What the dry run keeps for the run, in the core's state (core.dry_run).
namespace dry_record {

struct Options;
struct Copies;
Options &options();
Copies &copies();

// Where a copy stands on the emulated PC of a replay: the primary master,
// alone.
constexpr const char *COPY_POSITION = "0";

struct Options {
    bool on = false;
    std::string save;
    std::string program = "cdrwflash";
};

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

    Answer answer(const Command &command) {
        emupc::Packet packet{};
        std::copy_n(command.packet, std::min<size_t>(cdrw::PACKET_SIZE, packet.size()),
                    packet.begin());
        uint32_t moved = 0;
        emupc::Completion completion;
        if (const std::optional<uint8_t> error = faults_.refusal(packet[0])) {
            completion = emupc::Completion::with_error(*error);
            drive_.record(completion);
        } else {
            const emupc::CommandPlan plan = drive_.start(packet);
            completion = plan.completion;
            if (plan.phase == emupc::DataPhase::In && command.direction == Direction::in) {
                moved =
                    static_cast<uint32_t>(std::min<size_t>(plan.data_in.size(), command.length));
                std::copy_n(plan.data_in.begin(), moved, command.data);
            } else if (plan.phase == emupc::DataPhase::Out) {
                std::vector<uint8_t> out;
                if (command.direction == Direction::out) {
                    moved = std::min(command.length, plan.data_out_length);
                    out.assign(command.data, command.data + moved);
                }
                completion = drive_.finish(packet, out);
                if (completion.commit_flash)
                    drive_.commit_flash();
            }
        }
        Answer answer;
        answer.ending = Ending::completed;
        answer.transferred = moved;
        if (completion.check())
            give_sense(answer, completion);
        return answer;
    }

  private:
    static void give_sense(Answer &answer, const emupc::Completion &completion) {
        const auto sense = emupc::fixed_sense(completion);
        static_assert(sense.size() <= SENSE_BUFFER_SIZE, "the drive's sense fits the answer");
        std::copy(sense.begin(), sense.end(), answer.sense);
        answer.status = SAM_CHECK_CONDITION;
        answer.check = true;
        answer.sense_length = static_cast<int>(sense.size());
    }

    emupc::SettingsPlan faults_; // before the drive, which asks it
    emupc::ScsiCdrw drive_;
};

// One drive position: what its drive answered, then its copy.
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
// those replies answers everything for that position. A position is one
// drive for the whole run: asked at discovery, opened again for the upgrade.
struct Copies {
    std::map<unsigned, Node> nodes;
    std::map<unsigned, std::string> names;
    std::optional<unsigned> copied;  // the position whose copy took the download
    std::optional<unsigned> upgrade; // the position the upgrade opened
    bool inquiry_sent = false;       // what reached a real drive
    bool mode_sense_sent = false;
};

// A reply as the transport takes it: good data, or a refusal with its sense
// key. A failure of the link itself tells nothing of the drive.
void keep(Reply &reply, const Command &command, const Answer &answer) {
    reply = Reply{};
    if (answer.ending != Ending::completed)
        return;
    if ((answer.status & STATUS_MASK) == SAM_CHECK_CONDITION || answer.check) {
        const std::optional<Sense> sense = sense_of(answer.sense, answer.sense_length);
        reply.refused_error =
            static_cast<uint8_t>((sense ? sense->key << 4 : 0) | emupc::kErrorAbrt);
        return;
    }
    if (answer.status != 0 || command.direction != Direction::in)
        return;
    reply.data.assign(command.data,
                      command.data + bytes_delivered(command.packet, command.data, command.length,
                                                     answer.transferred));
}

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
    std::string text = "# The drive of " + printable(path) + " as " + options().program +
                       " --dry-run copied it: its INQUIRY data and\n"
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

// The paths on the command line are UTF-8, which a path made from a plain
// string does not assume on Windows: there, a name with "ü" would name
// another file, and the checks below would look at nothing.
std::filesystem::path file_path(const std::string &text) {
    return std::filesystem::u8path(text);
}

bool same_file(const std::string &a, const std::string &b) {
    std::error_code error;
    return std::filesystem::equivalent(file_path(a), file_path(b), error) && !error;
}

// The position of the drive the upgrade was for: the one whose copy took
// the download, the one it opened, or the only one it listed.
std::optional<unsigned> drive_to_save() {
    if (copies().copied)
        return copies().copied;
    if (copies().upgrade)
        return copies().upgrade;
    if (cdrw::upgrade_drives == 1 && cdrw::driveid >= 0 &&
        static_cast<unsigned>(cdrw::driveid) < core.drive_count)
        return static_cast<unsigned>(cdrw::driveid);
    return std::nullopt;
}

std::string name_of(unsigned position) {
    const auto found = copies().names.find(position);
    return found == copies().names.end() ? std::string() : found->second;
}

// The reason the copy was not saved, empty when it was.
std::string save_copy(const std::string &path, const char *firmware) {
    const std::optional<unsigned> position = drive_to_save();
    const auto found = position ? copies().nodes.find(*position) : copies().nodes.end();
    if (found == copies().nodes.end() || !found->second.inquiry.known())
        return !position ? "no drive was chosen"
                         : "no INQUIRY data of " +
                               (name_of(*position).empty() ? drive_label(*position)
                                                           : name_of(*position)) +
                               " to copy";
    const std::string drive = name_of(*position);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file_path(path), error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return "it is not a regular file";
    if (same_file(path, firmware))
        return "it is the firmware file";
    // Without FILE the image is the program's own executable.
    if (same_file(path, core.own_path))
        return "it is the program itself";
    const std::string aside = path + ".new";
    {
        std::ofstream file(file_path(aside), std::ios::trunc);
        file << machine_text(drive, config_of(found->second));
        if (!file)
            return std::string("cannot write ") + aside;
    }
    std::filesystem::rename(file_path(aside), file_path(path), error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(file_path(aside), ignored);
        return "cannot rename " + aside + ": " + error.message();
    }
    std::fprintf(stderr,
                 "%s: the copy of %s is in %s; replay it with CDRWFLASH_MACHINE=%s "
                 "cdrwflash FIRMWARE\n",
                 options().program.c_str(), printable(drive).c_str(), printable(path).c_str(),
                 printable(path).c_str());
    return "";
}

} // namespace dry_record

struct DryRun {
    dry_record::Options options;
    dry_record::Copies copies;
};

// Here, where the dry run's record is whole.
Core core;
Core::~Core() = default;

namespace dry_record {

// Before any option is taken: no dry run.
DryRun &record() {
    if (!core.dry_run)
        core.dry_run = std::make_unique<DryRun>();
    return *core.dry_run;
}

Options &options() {
    return record().options;
}

Copies &copies() {
    return record().copies;
}

} // namespace dry_record

using namespace dry_record;

bool take_dry_run_options(std::vector<char *> &args, const char *program) {
    core.dry_run = std::make_unique<DryRun>();
    options().program = program;
    std::vector<char *> kept;
    bool save_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && std::strcmp(args[i], "--dry-run") == 0) {
            options().on = true;
            continue;
        }
        if (i > 0 && std::strcmp(args[i], "--save") == 0) {
            if (i + 1 == args.size() || args[i + 1][0] == '\0')
                return false;
            options().save = args[++i];
            save_given = true;
            continue;
        }
        kept.push_back(args[i]);
    }
    args = kept;
    return !save_given || options().on;
}

void set_dry_run(bool on, const std::string &save, const char *program) {
    core.dry_run = std::make_unique<DryRun>();
    options().program = program;
    options().on = on;
    options().save = save;
}

bool dry_run_requested() {
    return options().on;
}

bool may_reach_drive(const uint8_t *packet, bool data_out) {
    return packet != nullptr && is_read(packet[0]) && !data_out;
}

void note_upgrade_drive(unsigned position) {
    copies().upgrade = position;
}

Answer hand_to_carrier(const Command &command) {
    if (options().on && !may_reach_drive(command.packet, command.direction == Direction::out)) {
        Answer refused;
        refused.failure = "not sent: a dry run sends the drive only INQUIRY and MODE SENSE";
        refused.reached = Reached::not_sent;
        return refused;
    }
    if (command.packet[0] == cdrw::OP_INQUIRY)
        copies().inquiry_sent = true;
    else
        copies().mode_sense_sent = true;
    return carry(command);
}

Answer carry_or_copy(const Command &command) {
    if (!options().on || core.current_drive < 0)
        return hand_to_carrier(command);
    const unsigned position = static_cast<unsigned>(core.current_drive);
    Node &node = copies().nodes[position];
    copies().names[position] = drive_label(position);
    const uint8_t opcode = command.packet[0];
    if (!node.copy && is_read(opcode)) {
        const Answer answer = hand_to_carrier(command);
        keep(opcode == cdrw::OP_INQUIRY ? node.inquiry : node.mode_sense, command, answer);
        return answer;
    }
    if (!node.copy)
        node.copy = std::make_unique<Copy>(config_of(node));
    copies().copied = position;
    Answer answer = node.copy->answer(command);
    answer.reached = Reached::copy;
    return answer;
}

bool finish_dry_run(const char *firmware) {
    if (!options().on)
        return true;
    const std::string copied = copies().copied ? name_of(*copies().copied) : std::string();
    const bool inquiry = copies().inquiry_sent;
    const bool mode_sense = copies().mode_sense_sent;
    const std::string sent = !inquiry && !mode_sense ? "no drive was opened, nothing was sent"
                             : !mode_sense           ? "nothing was sent to the drive but INQUIRY"
                             : !inquiry ? "nothing was sent to the drive but MODE SENSE"
                                        : "nothing was sent to the drive but INQUIRY and MODE "
                                          "SENSE";
    std::fprintf(stderr, "%s: dry run%s: %s; a real run would end as shown above\n",
                 options().program.c_str(),
                 copied.empty() ? "" : (" (the copy of " + printable(copied) + ")").c_str(),
                 sent.c_str());
    if (options().save.empty())
        return true;
    const std::string failure = save_copy(options().save, firmware);
    if (failure.empty())
        return true;
    std::fprintf(stderr, "%s: --save %s: %s; nothing saved\n", options().program.c_str(),
                 printable(options().save).c_str(), failure.c_str());
    return false;
}

} // namespace passthrough
