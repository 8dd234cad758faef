/*
 * Reads a machine description, a line-based text, and turns it into a MachineConfig. The file is
 * opened, checked for its kind and read whole up to a size limit; the text is then cut into lines
 * and words, and the first word picks the parser for the rest. Helpers below that level throw
 * LineError with the bare fault, and parse_machine() adds the name and line number to make a
 * MachineFileError. Parsing stops at the first fault, so no partly filled configuration is
 * returned.
 */
#include "machine_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace emupc {

namespace {

// A fault in one line; the parser adds the file and the line number.
struct LineError {
    // Thrown inside this file only, without a position, because the helpers do not know which line
    // they work on.
    std::string what;
};

// A machine description is a few lines; more is not one (/dev/zero).
constexpr size_t kLargestFile = 1 << 20;
// A piece of a line shown in a message: a binary or endless line must not
// flood the terminal.
constexpr size_t kShownLimit = 60;

// At most kShownLimit characters, "..." marking a cut, bytes that are not
// printable ASCII as '?'.
std::string shown(const std::string &text) {
    std::string out;
    for (char c : text) {
        // Reached only when another character follows the 60th, so a text of exactly 60 stays
        // whole. A longer one keeps 57 characters and the dots, again 60 in all.
        if (out.size() == kShownLimit) {
            out.replace(kShownLimit - 3, 3, "...");
            break;
        }
        // Bytes from 0x80 up fail this test whether char is signed or not: they are either
        // negative or above 0x7E.
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return out;
}

std::string quoted(const std::string &text) {
    return "'" + shown(text) + "'";
}

// Splits at blanks outside quotes. Quotes may open in the middle of a word and are dropped:
// vendor="AB C" yields the one word vendor=AB C. There is no escape, so a value cannot contain a
// double quote.
std::vector<std::string> split_words(const std::string &line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being empty, so that a bare pair of quotes still counts as a word.
    bool in_word = false;
    bool quoted = false;
    for (char c : line) {
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            quoted = true;
            in_word = true;
        } else if (c == '#') {
            // A # ends the line even directly after a word, which is still pushed below; inside
            // quotes it is an ordinary character.
            break;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // A carriage return counts as a blank, so lines ending in CR LF parse like the others.
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    // A quote must close on its own line, since each line is split separately.
    if (quoted)
        throw LineError{"unterminated quote"};
    if (in_word)
        words.push_back(word);
    return words;
}

// Accepts a whole number within low to high, both included, and is the base of the byte and time
// parsers.
long long parse_integer(const std::string &key, const std::string &value, long long low,
                        long long high) {
    // strtoll reports overflow through errno but does not clear it on success, so an older ERANGE
    // would look like a fault here.
    errno = 0;
    char *end = nullptr;
    // Base 0 takes the base from the prefix: 0x10 is 16, 010 is 8 and 10 is ten. 08 is refused,
    // because parsing stops at the 8.
    const long long number = std::strtoll(value.c_str(), &end, 0);
    // The test for an empty value is needed because strtoll then leaves end at the terminator, as
    // it would after a good number.
    if (value.empty() || *end != '\0' || errno == ERANGE)
        throw LineError{key + ": " + quoted(value) + " is not a number"};
    if (number < low || number > high)
        throw LineError{key + ": " + shown(value) + " is outside " + std::to_string(low) + " to " +
                        std::to_string(high)};
    return number;
}

uint8_t parse_byte(const std::string &key, const std::string &value) {
    return static_cast<uint8_t>(parse_integer(key, value, 0, 0xFF));
}

Micros parse_micros(const std::string &key, const std::string &value) {
    // Times run from 0 to 600,000,000 microseconds, which is ten minutes.
    return static_cast<Micros>(parse_integer(key, value, 0, 600LL * 1000 * 1000));
}

// Pads with blanks to the fixed width, so the result is always exactly width characters: "AB" for
// a width of 4 gets two blanks. A longer text is refused, not cut.
std::string parse_text(const std::string &key, const std::string &value, size_t width) {
    if (value.size() > width)
        throw LineError{key + ": " + quoted(value) + " is longer than " + std::to_string(width) +
                        " characters"};
    return value + std::string(width - value.size(), ' ');
}

Phase parse_phase(const std::string &key, const std::string &value) {
    static const std::map<std::string, Phase> phases = {
        {"start", Phase::Start}, {"reset", Phase::Reset},       {"packet", Phase::Packet},
        {"data", Phase::Data},   {"complete", Phase::Complete},
    };
    auto it = phases.find(value);
    if (it == phases.end())
        throw LineError{key + ": " + quoted(value) +
                        " is no phase (start, reset, packet, data or complete)"};
    return it->second;
}

// Needs exactly four values separated by commas, each in any notation parse_byte() takes.
std::array<uint8_t, 4> parse_signature(const std::string &value) {
    std::array<uint8_t, 4> bytes{};
    std::stringstream stream(value);
    std::string item;
    size_t count = 0;
    while (std::getline(stream, item, ',')) {
        // Checked before the store, which would otherwise run past the array on a fifth item.
        if (count == bytes.size())
            throw LineError{"signature: " + quoted(value) + " has more than 4 bytes"};
        bytes[count++] = parse_byte("signature", item);
    }
    if (count != bytes.size())
        throw LineError{"signature: " + quoted(value) + " needs 4 bytes, as 0x46,0x57,0x55,0x50"};
    return bytes;
}

// Two hexadecimal digits a byte, 1 to `most` bytes.
std::vector<uint8_t> parse_hex(const std::string &key, const std::string &value, size_t most) {
    // After this test each pair is known to be hexadecimal, so the stoi below cannot throw. An
    // empty value is refused too, so a returned vector holds at least one byte.
    if (value.empty() || value.size() % 2 != 0 ||
        value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw LineError{key + ": " + quoted(value) +
                        " is not bytes in hexadecimal, two digits each"};
    if (value.size() / 2 > most)
        throw LineError{key + ": " + std::to_string(value.size() / 2) + " bytes, more than " +
                        std::to_string(most)};
    std::vector<uint8_t> bytes;
    // Digits pair up from the left: "1A2b" becomes 0x1A, 0x2B.
    for (size_t i = 0; i < value.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(value.substr(i, 2), nullptr, 16)));
    return bytes;
}

// What a copy's INQUIRY data stands in for.
bool is_inquiry_field(const std::string &key) {
    // Must list every key that inquiry= replaces; a field left out here could be given beside it
    // without complaint.
    return key == "vendor" || key == "product" || key == "revision" || key == "inquiry_length" ||
           key == "byte36" || key == "byte37";
}

using Setter = std::function<void(CdrwConfig &, const std::string &)>;

// The table of keys a cdrw line may carry, built on the first call and then reused. Each setter
// checks its value before storing it and throws LineError otherwise. A key's name appears twice,
// for the lookup and for the messages, so both must change together.
const std::map<std::string, Setter> &cdrw_keys() {
    static const std::map<std::string, Setter> keys = {
        {"vendor", [](CdrwConfig& c, const std::string& v) {
             c.vendor = parse_text("vendor", v, kVendorWidth);
         }},
        {"product", [](CdrwConfig& c, const std::string& v) {
             c.product = parse_text("product", v, kProductWidth);
         }},
        {"revision", [](CdrwConfig& c, const std::string& v) {
             c.revision = parse_text("revision", v, kRevisionWidth);
         }},
        {"inquiry_length", [](CdrwConfig& c, const std::string& v) {
             // The upper bound keeps the length within the 96 bytes that inquiry= is held to as
             // well.
             c.inquiry_length = static_cast<int>(parse_integer("inquiry_length", v, 0,
                                                               kInquiryMaxLength));
         }},
        {"byte36", [](CdrwConfig& c, const std::string& v) { c.byte36 = parse_byte("byte36", v); }},
        {"byte37", [](CdrwConfig& c, const std::string& v) { c.byte37 = parse_byte("byte37", v); }},
        {"inquiry", [](CdrwConfig& c, const std::string& v) {
             c.inquiry_data = parse_hex("inquiry", v, kInquiryMaxLength);
         }},
        {"mode_sense", [](CdrwConfig& c, const std::string& v) {
             // The limit is the largest length a 16-bit allocation length can ask for.
             c.mode_sense_data = parse_hex("mode_sense", v, kModeSenseMaxLength);
         }},
        {"signature", [](CdrwConfig& c, const std::string& v) { c.signature = parse_signature(v); }},
        {"flash",
         [](CdrwConfig &c, const std::string &v) {
             if (v.empty())
                 throw LineError{"flash: the path is empty"};
             // What is there must be a plain file: a device or a FIFO
             // would be read without end, or block.
             std::error_code error;
             // The error_code overloads report failure without throwing, so a missing file passes
             // through here as a normal case.
             const auto status = std::filesystem::status(v, error);
             if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
                 throw LineError{"flash: " + shown(v) + " is not a regular file"};
             const auto size = std::filesystem::file_size(v, error);
             // A file that does not exist makes file_size fail and is accepted; one that does must
             // hold exactly 262144 bytes.
             if (!error && size != kFlashBytes)
                 throw LineError{"flash: " + shown(v) + " holds " + std::to_string(size) +
                                 " bytes, not " + std::to_string(kFlashBytes)};
             c.flash_path = v;
         }},
        {"program_seconds", [](CdrwConfig& c, const std::string& v) {
             char* end = nullptr;
             const double seconds = std::strtod(v.c_str(), &end);
             // The range is written as a negated conjunction so that NaN, for which every
             // comparison is false, is refused as well.
             if (v.empty() || *end != '\0' || !(seconds >= 0.0 && seconds <= 600.0))
                 throw LineError{"program_seconds: " + quoted(v) + " is not a number of 0 to 600"};
             c.program_seconds = seconds;
         }},
        {"fail_flash", [](CdrwConfig& c, const std::string& v) {
             // Only 0 and 1 pass the range check; words such as yes or true are no numbers and
             // fail.
             c.fail_flash = parse_integer("fail_flash", v, 0, 1) != 0;
         }},
        {"refuse_bank", [](CdrwConfig& c, const std::string& v) {
             const long long bank = parse_integer("refuse_bank", v, 0, kLastBankNumber);
             // Full banks are 0 to 5 and the last one is 0xFF, so 6 to 254 pass the range check
             // above and are refused here.
             if (bank >= kFullBanks && bank != kLastBankNumber)
                 throw LineError{"refuse_bank: " + v + " is no bank (0 to 5 or 0xFF)"};
             c.refuse_bank = static_cast<int>(bank);
         }},
        {"refuse_command", [](CdrwConfig& c, const std::string& v) {
             c.refuse_command = parse_byte("refuse_command", v);
         }},
        {"error", [](CdrwConfig& c, const std::string& v) { c.refuse_error = parse_byte("error", v); }},
        {"reset_us", [](CdrwConfig& c, const std::string& v) { c.reset_us = parse_micros("reset_us", v); }},
        {"packet_us", [](CdrwConfig& c, const std::string& v) { c.packet_us = parse_micros("packet_us", v); }},
        {"command_us", [](CdrwConfig& c, const std::string& v) { c.command_us = parse_micros("command_us", v); }},
        {"block_us", [](CdrwConfig& c, const std::string& v) { c.block_us = parse_micros("block_us", v); }},
        {"data_out_first_us", [](CdrwConfig& c, const std::string& v) {
             c.data_out_first_us = parse_micros("data_out_first_us", v);
         }},
        {"complete_us", [](CdrwConfig& c, const std::string& v) {
             c.complete_us = parse_micros("complete_us", v);
         }},
        {"data_out_block", [](CdrwConfig& c, const std::string& v) {
             // Starts at 1, since a block of no bytes would never move a transfer on.
             c.data_out_block = static_cast<int>(parse_integer("data_out_block", v, 1, 0xFFFF));
         }},
        {"data_in_block", [](CdrwConfig& c, const std::string& v) {
             c.data_in_block = static_cast<int>(parse_integer("data_in_block", v, 1, 0xFFFF));
         }},
        {"data_in_total", [](CdrwConfig& c, const std::string& v) {
             // Zero is allowed here, unlike for the block sizes; the upper end is 1048576.
             c.data_in_total = static_cast<int>(parse_integer("data_in_total", v, 0, 1 << 20));
         }},
        {"data_out_overask", [](CdrwConfig& c, const std::string& v) {
             c.data_out_overask = static_cast<int>(parse_integer("data_out_overask", v, 0, 0xFFFF));
         }},
        {"odd_words", [](CdrwConfig& c, const std::string& v) {
             if (v == "ceil")
                 c.odd_words = OddWords::Ceil;
             else if (v == "floor")
                 c.odd_words = OddWords::Floor;
             else
                 throw LineError{"odd_words: " + quoted(v) + " is neither ceil nor floor"};
         }},
        {"packet_phase", [](CdrwConfig& c, const std::string& v) {
             if (v == "drq")
                 c.packet_phase = PacketPhase::Drq;
             else if (v == "interrupt")
                 c.packet_phase = PacketPhase::Interrupt;
             else if (v == "interrupt_first")
                 c.packet_phase = PacketPhase::InterruptFirst;
             else
                 throw LineError{"packet_phase: " + quoted(v) + " is none of drq, interrupt, interrupt_first"};
         }},
        {"packet_drq_lag_us", [](CdrwConfig& c, const std::string& v) {
             c.packet_drq_lag_us = parse_micros("packet_drq_lag_us", v);
         }},
        {"bsy_stuck", [](CdrwConfig& c, const std::string& v) { c.bsy_stuck = parse_phase("bsy_stuck", v); }},
        {"drq_stuck", [](CdrwConfig& c, const std::string& v) { c.drq_stuck = parse_phase("drq_stuck", v); }},
        {"no_interrupt", [](CdrwConfig& c, const std::string& v) {
             c.no_interrupt = parse_phase("no_interrupt", v);
         }},
        {"late_interrupt", [](CdrwConfig& c, const std::string& v) {
             c.late_interrupt = parse_phase("late_interrupt", v);
         }},
        {"late_us", [](CdrwConfig& c, const std::string& v) { c.late_us = parse_micros("late_us", v); }},
        {"wrong_reason", [](CdrwConfig& c, const std::string& v) {
             c.wrong_reason = parse_phase("wrong_reason", v);
         }},
        {"reason", [](CdrwConfig& c, const std::string& v) { c.reason = parse_byte("reason", v); }},
        {"on_command", [](CdrwConfig& c, const std::string& v) { c.on_command = parse_byte("on_command", v); }},
        {"spurious_us", [](CdrwConfig& c, const std::string& v) {
             c.spurious_us = parse_micros("spurious_us", v);
         }},
        {"busy_status", [](CdrwConfig& c, const std::string& v) {
             c.busy_status = parse_byte("busy_status", v);
             // Registers show this value while the device is busy, so BSY must be part of it: 0xD0
             // passes, 0x50 does not.
             if (!(c.busy_status & kStatusBsy))
                 throw LineError{"busy_status: " + v + " has bit 7 (BSY) clear"};
         }},
        {"features_at_start", [](CdrwConfig& c, const std::string& v) {
             c.features_at_start = parse_byte("features_at_start", v);
         }},
        {"error_features_shared", [](CdrwConfig& c, const std::string& v) {
             c.error_features_shared = parse_integer("error_features_shared", v, 0, 1) != 0;
         }},
        {"data_out_take", [](CdrwConfig& c, const std::string& v) {
             // The range check comes before the cast, so the conversion to unsigned never sees a
             // negative number.
             c.data_out_take = static_cast<uint32_t>(parse_integer("data_out_take", v, 1, 1 << 20));
         }},
        {"ignore_when_drq", [](CdrwConfig& c, const std::string& v) {
             c.ignore_when_drq = parse_integer("ignore_when_drq", v, 0, 1) != 0;
         }},
        {"abort_on_intervening", [](CdrwConfig& c, const std::string& v) {
             c.abort_on_intervening = parse_integer("abort_on_intervening", v, 0, 1) != 0;
         }},
    };
    return keys;
}

std::pair<std::string, std::string> split_pair(const std::string &word) {
    // The first equals sign divides the word, so a value may contain more of them: flash=a=b gives
    // the path a=b. An empty key is a fault, while an empty value is left to the parser of that
    // key.
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0)
        throw LineError{quoted(word) + " is not key=value"};
    return {word.substr(0, equals), word.substr(equals + 1)};
}

// Word 0 is the name pic itself, so the pairs start at 1. Keys may come in any order, and those
// not given leave their fields as they were.
void parse_pic(const std::vector<std::string> &words, MachineConfig &config) {
    // Zero is a valid time, so the value of spurious_at_us cannot tell whether it was given.
    bool at_given = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const auto [key, value] = split_pair(words[i]);
        if (key == "master_mask") {
            config.master_mask = parse_byte(key, value);
        } else if (key == "slave_mask") {
            config.slave_mask = parse_byte(key, value);
        } else if (key == "inta_delay_ops") {
            config.inta_delay_ops = static_cast<int>(parse_integer(key, value, 0, 1000));
        } else if (key == "spurious") {
            const long long irq = parse_integer(key, value, 0, 15);
            // An 8259A signals a spurious request as its lowest-priority input, IR7, which is IRQ
            // 7 on the master and IRQ 15 on the slave.
            if (irq != 7 && irq != 15)
                throw LineError{"spurious: " + value + " is neither 7 nor 15"};
            config.spurious_irq = static_cast<int>(irq);
        } else if (key == "spurious_at_us") {
            config.spurious_at_us = parse_micros(key, value);
            at_given = true;
        } else {
            throw LineError{"unknown key " + quoted(key) +
                            " for pic (master_mask, slave_mask, inta_delay_ops, spurious, "
                            "spurious_at_us)"};
        }
    }
    // Either key alone is a fault: a line without a time, or a time without a line.
    if (config.spurious_irq.has_value() != at_given)
        throw LineError{"spurious= and spurious_at_us= go together"};
}

void parse_bus(const std::vector<std::string> &words, MachineConfig &config) {
    for (size_t i = 1; i < words.size(); ++i) {
        const auto [key, value] = split_pair(words[i]);
        // A single key is known, and if it is repeated the last value stands.
        if (key != "float")
            throw LineError{"unknown key " + quoted(key) + " for bus (float)"};
        config.bus_float = parse_byte(key, value);
    }
}

// Handles one line for a drive position: the number, the kind, then key=value pairs. The array
// named is shared by all lines of a description and catches a position given twice.
void parse_position(const std::vector<std::string> &words, MachineConfig &config,
                    std::array<bool, kPositions> &named) {
    const std::string &number = words[0];
    // Exactly one digit is accepted, so 01 and 10 are refused, and the index below stays within 0
    // to 3.
    if (number.size() != 1 || number[0] < '0' || number[0] > '3')
        throw LineError{quoted(number) + " is no position (0 to 3), nor 'pic' or 'bus'"};
    const int position = number[0] - '0';
    if (named[position])
        throw LineError{"position " + number + " is described twice"};
    // Marked for every kind, so even a position described as empty cannot be described again.
    named[position] = true;
    if (words.size() < 2)
        throw LineError{"position " + number + " has no kind (empty, disk or cdrw)"};

    PositionConfig &slot = config.positions[position];
    const std::string &kind = words[1];
    if (kind == "empty")
        slot.kind = DeviceKind::Empty;
    else if (kind == "disk")
        slot.kind = DeviceKind::Disk;
    else if (kind == "cdrw")
        slot.kind = DeviceKind::Cdrw;
    else
        throw LineError{"unknown kind " + quoted(kind) + " (empty, disk or cdrw)"};

    // These flags gather which keys appeared; the rules that link keys are tested after the loop,
    // so their order on the line does not matter.
    bool refusal = false;
    bool error_given = false;
    bool inquiry_fields = false;
    for (size_t i = 2; i < words.size(); ++i) {
        const auto [key, value] = split_pair(words[i]);
        // The one key a disk takes. It shares its name with a cdrw key but fills the disk's own
        // settings.
        if (slot.kind == DeviceKind::Disk && key == "reset_us") {
            slot.disk.reset_us = parse_micros(key, value);
            continue;
        }
        // Reached by an empty position with any key, and by a disk with any key but reset_us.
        if (slot.kind != DeviceKind::Cdrw)
            throw LineError{"unknown key " + quoted(key) + " for " + kind};
        auto setter = cdrw_keys().find(key);
        if (setter == cdrw_keys().end())
            throw LineError{"unknown key " + quoted(key) + " for cdrw"};
        setter->second(slot.cdrw, value);
        refusal = refusal || key == "refuse_bank" || key == "refuse_command";
        error_given = error_given || key == "error";
        inquiry_fields = inquiry_fields || is_inquiry_field(key);
    }
    // An error code has meaning only together with something to refuse.
    if (error_given && !refusal)
        throw LineError{"error= needs refuse_bank= or refuse_command="};
    // parse_hex() refuses an empty value, so inquiry= always leaves at least one byte here for
    // this test to see.
    if (inquiry_fields && !slot.cdrw.inquiry_data.empty())
        throw LineError{"inquiry= stands for vendor=, product=, revision=, inquiry_length=, "
                        "byte36= and byte37=: give one or the others"};
}

} // namespace

// Works on text alone; name is used only in messages. Positions without a line keep the defaults
// of MachineConfig, and an empty text gives those defaults throughout.
MachineConfig parse_machine(const std::string &text, const std::string &name) {
    MachineConfig config;
    std::array<bool, kPositions> named{};
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counted before anything is skipped, so blank and comment lines are included and the
        // number matches what an editor shows.
        ++number;
        try {
            const std::vector<std::string> words = split_words(line);
            // An empty line and one holding only a comment both split into no words.
            if (words.empty())
                continue;
            if (words[0] == "pic")
                parse_pic(words, config);
            else if (words[0] == "bus")
                parse_bus(words, config);
            else
                parse_position(words, config, named);
        } catch (const LineError &error) {
            // The form is name:line: fault, for example "pc.txt:3: unterminated quote".
            throw MachineFileError(name + ":" + std::to_string(number) + ": " + error.what);
        }
    }
    return config;
}

namespace {

// Owns an open file descriptor and closes it on every way out, exceptions included. It cannot be
// copied, since two owners would close the same number twice.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        // A failed open leaves -1 here, and there is nothing to close.
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Names only the kinds load_machine_file() refuses; a regular file or a device would fall through
// to the last text.
const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "an unusual file";
}

} // namespace

// Opens, checks and reads the file, then hands the text to parse_machine(). Character and block
// devices are let through, so a description can be piped in by way of a terminal device, and the
// size limit bounds an endless one.
MachineConfig load_machine_file(const std::string &path) {
    auto fail = [&path](const std::string &what) { return MachineFileError(path + ":0: " + what); };
    // Not blocking: a FIFO with no writer would hold the start for ever.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        throw fail("cannot open the machine description");
    struct stat status;
    // Asks about the open descriptor, not the path, so the answer is for the very file that is
    // read below.
    if (::fstat(file.get(), &status) != 0)
        throw fail("cannot open the machine description");
    // Opening a directory read-only can succeed, so the kind has to be tested after the open.
    if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode) && !S_ISBLK(status.st_mode))
        throw fail(std::string(kind_of(status.st_mode)) + ", not a regular file or a device");
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);

    std::string text;
    char chunk[4096];
    // A file of exactly 1048576 bytes gets one more pass, which finds its end and parses it; one
    // byte more leaves the loop and is refused. The text can exceed the limit by at most one
    // chunk.
    while (text.size() <= kLargestFile) {
        const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail("cannot read the machine description");
        // Zero bytes mean the end of the file, the only way out of the loop that succeeds. A short
        // read is no end and just goes round again.
        if (n == 0)
            return parse_machine(text, path);
        // Appended by length, so zero bytes in a binary file are kept and reach the parser.
        text.append(chunk, static_cast<size_t>(n));
    }
    throw fail("more than " + std::to_string(kLargestFile) +
               " bytes, too large for a machine description");
}

} // namespace emupc
