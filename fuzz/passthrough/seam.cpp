#include "fuzz/passthrough/seam.h"

#include "fuzz/harness/promises.h"
#include "ports/hosted/terminal_console.h"
#include "ports/hosted/terminal_console_setup.h"
#include "ports/passthrough/core.h"
#include "tests/support/firmware_files.h"
#include "tests/support/logic_reset.h"

#include "image_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace seam {

namespace {

namespace fs = std::filesystem;

constexpr const char *kSuccessRow = "New firmware upgrade successfully.";
constexpr const char *kImageId = "AB2C ";
constexpr size_t kImageSize = 262144;
// A byte of the counted image changed after sealing: the sum no longer
// matches the one the file states.
constexpr size_t kSpoiledByte = 100000;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kLastBank = 0xFF;
const std::vector<int> kBanks = {0, 1, 2, 3, 4, 5, kLastBank};
// One drive: at most two INQUIRYs (discovery, port mode's), the MODE SENSE
// and seven banks; a program that asks more repeats itself.
constexpr size_t kMaxCalls = 12;
// The status the harness's end of an interrupted run gives; the carriers'
// own end would raise the signal or take Windows' status for Ctrl-C.
constexpr int kInterruptedStatus = 200;

// The end of the run, from platform::exit back to run_input.
struct RunEnded {
    int status;
};

[[noreturn]] void end_run(int status) {
    throw RunEnded{status};
}

int interrupted_status(int, int) {
    return kInterruptedStatus;
}

uint64_t clock_ms = 0;

// The image files, written once per process: identified for the drive
// found (discovery) and blank for a drive named on the command line, whose
// firmware version the run does not know; each also with a wrong checksum.
struct Images {
    std::vector<uint8_t> found;
    std::vector<uint8_t> named;
    std::string paths[2][2]; // [named][spoiled]
    std::string folder;

    Images() {
        char made[] = "/tmp/cdrw-seam-XXXXXX";
        if (::mkdtemp(made) == nullptr)
            std::abort();
        folder = made;
        found = sealed(kImageId);
        named = sealed("     ");
        for (const bool port_mode : {false, true}) {
            for (const bool spoiled : {false, true}) {
                std::vector<uint8_t> bytes = port_mode ? named : found;
                if (spoiled)
                    bytes[kSpoiledByte] = static_cast<uint8_t>(bytes[kSpoiledByte] + 1);
                std::string &path = paths[port_mode][spoiled];
                path = folder + (port_mode ? "/named" : "/found") +
                       (spoiled ? "-spoiled.bin" : ".bin");
                write(path, bytes);
            }
        }
    }
    ~Images() {
        std::error_code error;
        fs::remove_all(folder, error);
    }
    const std::vector<uint8_t> &image(const Layout &layout) const {
        return layout.port_mode ? named : found;
    }
    static std::vector<uint8_t> sealed(const char *id) {
        std::vector<uint8_t> bytes = cdrwfw::sample_payload();
        bytes.resize(kImageSize);
        cdrwtest::seal(bytes, id);
        return bytes;
    }
    static void write(const std::string &path, const std::vector<uint8_t> &bytes) {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
};

const Images &images() {
    static const Images made;
    return made;
}

Layout read_layout(fuzz::Script &script, size_t port_names) {
    Layout layout;
    const unsigned mode = script.variant(4);
    layout.port_mode = (mode & 1) != 0;
    layout.dry_run = (mode & 2) != 0;
    layout.wrong_checksum = script.choice(2) == 1;
    layout.port_name = script.variant(static_cast<unsigned>(port_names));
    return layout;
}

std::vector<std::string> arguments(const System &system, const Layout &layout) {
    // The question before the first bank answered as a script answers it.
    std::vector<std::string> args = {system.program.name, "--yes"};
    if (layout.dry_run)
        args.push_back("--dry-run");
    if (layout.port_mode)
        args.push_back(system.port_names[layout.port_name]);
    args.push_back(images().paths[layout.port_mode][layout.wrong_checksum]);
    return args;
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string bank_name(int bank) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", bank);
    return text;
}

// The promises of a whole run, judged at its end.
void judge(const Layout &layout, const Record &record, const Drive &drive,
           const std::string &transcript, int status) {
    using fuzz::broken_promise;
    const std::vector<Call> &calls = record.calls;
    // 2. No hang: the calls are bounded (each lasts at most what the fake
    // let it, and the program repeats nothing).
    if (calls.size() > kMaxCalls)
        broken_promise(2, std::to_string(calls.size()) + " calls to the system for one drive");

    bool bad_bank_before = false;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call &call = calls[i];
        // A dry run hands the system nothing but INQUIRY and MODE SENSE.
        if (layout.dry_run && call.opcode != kInquiry && call.opcode != kModeSense10)
            broken_promise(10, "a dry run handed the system command " + bank_name(call.opcode));
        if (call.bank < 0)
            continue;
        // The hold (or lock) stands while a bank goes out.
        if (!call.held)
            broken_promise(11, "bank " + bank_name(call.bank) + " went out without the hold");
        // A bank that did not come back good ends the download.
        if (bad_bank_before)
            broken_promise(12, "bank " + bank_name(call.bank) + " went out after a failed bank");
        bad_bank_before = bad_bank_before || !call.good;
        // The last bank goes only for an image whose checksum is right.
        if (call.bank == kLastBank && layout.wrong_checksum)
            broken_promise(4, "the last bank went out for an image with a wrong checksum");
        // An interruption never lands between the last bank and its
        // completion.
        if (call.bank == kLastBank && call.cut_short)
            broken_promise(13, "a signal cut the last bank's call short while the drive went on");
    }
    // An interruption stops the run before anything else reaches the drive.
    if (record.interrupted_at >= 0 && calls.size() > static_cast<size_t>(record.interrupted_at) + 1)
        broken_promise(13, "command " + bank_name(calls[record.interrupted_at + 1].opcode) +
                               " went out after an interruption was taken");

    // 3. Success only when every bank went out whole and came back good, and
    // the flash holds the image.
    const size_t successes = count_of(transcript, kSuccessRow);
    if (successes > 1)
        broken_promise(5, "more than one success for one drive");
    if (successes == 1 && !layout.dry_run) {
        std::vector<int> banks;
        for (const Call &call : calls) {
            if (call.bank < 0)
                continue;
            if (!call.good)
                broken_promise(6, "success after bank " + bank_name(call.bank) +
                                      " did not come back good");
            banks.push_back(call.bank);
        }
        if (banks != kBanks)
            broken_promise(6, "success without the seven banks in order");
        if (drive.flash().bytes() != images().image(layout))
            broken_promise(6, "success, but the flash does not hold the image");
    }

    // A sense line shows exactly the drive's sense.
    for (size_t at = transcript.find("sense "); at != std::string::npos;
         at = transcript.find("sense ", at + 1)) {
        const std::string shown = transcript.substr(at, std::strlen("sense K/AA/QQ"));
        if (shown.find('/') == std::string::npos)
            continue;
        const bool reported = std::any_of(calls.begin(), calls.end(),
                                          [&](const Call &call) { return call.sense == shown; });
        if (!reported)
            broken_promise(14, "the screen shows \"" + shown + "\", which no answer carried");
    }

    // The hold released and the volume unlocked.
    if (record.left_open != 0 || record.left_locked != 0)
        broken_promise(3, std::to_string(record.left_open) + " handles open and " +
                              std::to_string(record.left_locked) + " locks held at the end");

    // The drive gone during a bank: the line for where it went, and its
    // status.
    const bool gone = !calls.empty() && calls.back().gone && calls.back().bank >= 0;
    if (gone) {
        const bool after_last = calls.back().bank == kLastBank;
        const char *line = after_last ? "it may still be programming" : "nothing was programmed";
        if (transcript.find(line) == std::string::npos)
            broken_promise(15, std::string("the drive went away at bank ") +
                                   bank_name(calls.back().bank) + " and no line says \"" + line +
                                   "\"");
    }
    // 9. The exit status is the table's (ports/passthrough/exit_status.h):
    // what the calls show decides it; where they do not (a drive not
    // offered, its revision, its INQUIRY refused), the run ended before any
    // bank, with one of the statuses of a drive or image refused.
    namespace status_of = passthrough::exit_status;
    const bool bank_failed = std::any_of(
        calls.begin(), calls.end(), [](const Call &call) { return call.bank >= 0 && !call.good; });
    const size_t banks_sent = static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [](const Call &call) { return call.bank >= 0; }));
    const int expected = record.interrupted_at >= 0 ? kInterruptedStatus
                         : gone                     ? status_of::DRIVE_GONE
                         : successes == 1           ? status_of::UPGRADED
                         : bank_failed              ? status_of::UPGRADE_FAILED
                         : banks_sent > 0           ? status_of::IMAGE_REFUSED
                                                    : -1;
    if (expected >= 0 ? status != expected
                      : status != status_of::IMAGE_REFUSED && status != status_of::NO_DRIVE)
        broken_promise(9, "exit status " + std::to_string(status) + ", not " +
                              (expected >= 0 ? std::to_string(expected) : "3 or 4"));
}

} // namespace

Drive::Drive(fuzz::Script &script)
    : plan_(script), drive_(fuzz::draw_planned_identity(script), plan_) {}

emupc::Completion Drive::execute(const uint8_t *cdb, passthrough::Direction direction,
                                 uint8_t *data, uint32_t length, uint32_t taken,
                                 uint32_t &delivered) {
    emupc::Packet packet{};
    std::copy(cdb, cdb + packet.size(), packet.begin());
    delivered = 0;
    // The plan's refusal and reply length, as the drive's packet transport
    // asks them.
    if (const std::optional<uint8_t> error = plan_.refusal(packet[0])) {
        const emupc::Completion refusal = emupc::Completion::with_error(*error);
        drive_.record(refusal);
        return refusal;
    }
    emupc::CommandPlan plan = drive_.start(packet);
    emupc::Completion completion = plan.completion;
    if (plan.phase == emupc::DataPhase::In) {
        if (const std::optional<size_t> reply = plan_.reply_length())
            plan.data_in.resize(*reply, 0);
    }
    if (plan.phase == emupc::DataPhase::In && direction == passthrough::Direction::in) {
        delivered = static_cast<uint32_t>(std::min<size_t>(plan.data_in.size(), length));
        std::copy(plan.data_in.begin(), plan.data_in.begin() + delivered, data);
        std::fill(data + delivered, data + length, 0);
    } else if (plan.phase == emupc::DataPhase::Out) {
        std::vector<uint8_t> out;
        if (direction == passthrough::Direction::out)
            out.assign(data, data + std::min(taken, plan.data_out_length));
        completion = drive_.finish(packet, out);
        // The call returns once the drive's busy time is over.
        if (completion.commit_flash)
            drive_.commit_flash();
    }
    return completion;
}

void write_sense(uint8_t layout, uint8_t key, uint8_t asc, uint8_t ascq, uint8_t *bytes,
                 size_t room) {
    uint8_t sense[18] = {};
    sense[0] = layout;
    if (layout == 0x72 || layout == 0x73) {
        sense[1] = key;
        sense[2] = asc;
        sense[3] = ascq;
    } else {
        sense[2] = key;
        sense[7] = 10;
        sense[12] = asc;
        sense[13] = ascq;
    }
    std::memset(bytes, 0, room);
    std::memcpy(bytes, sense, std::min(room, sizeof sense));
}

std::string shown_sense(const uint8_t *bytes, size_t length) {
    if (length == 0)
        return "";
    const uint8_t layout = bytes[0] & 0x7F;
    unsigned key = 0, asc = 0, ascq = 0;
    if ((layout == 0x70 || layout == 0x71) && length > 2) {
        key = bytes[2] & 0x0F;
        asc = length > 12 ? bytes[12] : 0;
        ascq = length > 13 ? bytes[13] : 0;
    } else if ((layout == 0x72 || layout == 0x73) && length > 3) {
        key = bytes[1] & 0x0F;
        asc = bytes[2];
        ascq = bytes[3];
    } else {
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, "sense %X/%02X/%02X", key, asc, ascq);
    return text;
}

uint64_t about_time_out(fuzz::Script &script, uint64_t time_out) {
    const uint64_t choices[] = {time_out - 1, time_out, time_out + 1, 2 * time_out};
    return pick(script, choices);
}

uint64_t system_clock() {
    return clock_ms;
}

void advance_clock(uint64_t ms) {
    clock_ms += ms;
}

void run_input(const System &system, const uint8_t *data, size_t size) {
    cdrwtest::reset_logic_globals();
    clock_ms = 0;
    fuzz::Script script(data, size);
    const Layout layout = read_layout(script, system.port_names.size());
    Record record;
    Drive drive(script);
    system.install(script, drive, record);
    passthrough::core.command_clock = system_clock;
    passthrough::core.end_of_run = end_run;
    passthrough::Program program = system.program;
    program.status_after = interrupted_status;

    char *buffer = nullptr;
    size_t length = 0;
    std::FILE *output = open_memstream(&buffer, &length);
    host::ConsoleSetup console;
    console.output = output;
    host::console_start(console);
    std::vector<std::string> words = arguments(system, layout);
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int status = -1;
    bool ended = false;
    try {
        passthrough::run(program, static_cast<int>(words.size()), argv.data());
    } catch (const RunEnded &end) {
        status = end.status;
        ended = true;
    }
    passthrough::core.end_of_run = nullptr;
    host::console_start(host::ConsoleSetup{});
    std::fclose(output);
    const std::string transcript(buffer, length);
    std::free(buffer);
    system.finish(record);
    if (std::getenv("CDRW_FUZZ_SHOW") != nullptr) {
        std::fprintf(stderr, "%s--- exit status %d, %zu calls:", transcript.c_str(), status,
                     record.calls.size());
        for (const Call &call : record.calls)
            std::fprintf(stderr, " %02X%s/%u%s%s%s", call.bank >= 0 ? call.bank : call.opcode,
                         call.bank >= 0 ? "(bank)" : "", call.choice, call.good ? "" : " bad",
                         call.gone ? " gone" : "", call.held ? "" : " unheld");
        std::fprintf(stderr, "; interrupted at %d\n", record.interrupted_at);
    }
    if (!ended)
        fuzz::broken_promise(3, "the program returned instead of ending");
    judge(layout, record, drive, transcript, status);
}

} // namespace seam
