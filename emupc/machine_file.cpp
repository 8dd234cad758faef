/*
 * Turns the text of a machine description into a MachineConfig, or throws MachineFileError with
 * the file, the line number and the fault. load_machine_file reads the text and hands it to
 * parse_machine, which splits each line into words and picks parse_pic, parse_bus or
 * parse_position by the first one. For a cdrw position each key is looked up in kCdrwKeys, whose
 * row names the parser to use and the config field to fill. The parsers throw LineError without
 * knowing where they are; parse_machine adds the place. What a description does not mention keeps
 * its default.
 */
#include "machine_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

namespace emupc {

namespace {

// A fault in one line; the parser adds the file and the line number.
struct LineError {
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
        // Tested before a character is added, so a text of exactly 60 characters stays whole. A
        // longer one becomes its first 57 and the dots, 60 in all.
        if (out.size() == kShownLimit) {
            out.replace(kShownLimit - 3, 3, "...");
            break;
        }
        // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
        // where it is unsigned they fail the second. Both give '?'.
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return out;
}

std::string quoted(const std::string &text) {
    return "'" + shown(text) + "'";
}

std::vector<std::string> split_words(const std::string &line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty(), because a pair of quotes with nothing between them is a word
    // too, an empty one.
    bool in_word = false;
    bool quoted = false;
    for (char c : line) {
        // The words are read as C strings further on (numbers, the flash
        // file's path): a NUL would end a word there and leave the rest of
        // it unread, so 6<NUL>00 would be taken for 6.
        if (c == '\0')
            throw LineError{"a NUL byte in the line"};
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            // A quote may open in the middle of a word, as in vendor="AB C"; what came before it
            // stays part of the word.
            quoted = true;
            in_word = true;
        } else if (c == '#') {
            // Leaves the loop, so quotes in a comment need not match. A word that touches the '#'
            // is still added below.
            break;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // '\r' counts as a blank, so lines that end in CR LF read the same. Runs of blanks add
            // no empty words.
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (quoted)
        throw LineError{"unterminated quote"};
    if (in_word)
        words.push_back(word);
    return words;
}

long long parse_integer(const std::string &key, const std::string &value, long long low,
                        long long high) {
    // strtoll sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would look like ERANGE.
    errno = 0;
    char *end = nullptr;
    // Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal: 16, 0x10 and 020 are the
    // same number.
    const long long number = std::strtoll(value.c_str(), &end, 0);
    // The empty value needs its own test: strtoll stops at its terminating NUL, which looks like a
    // number read to the end.
    if (value.empty() || *end != '\0' || errno == ERANGE)
        throw LineError{key + ": " + quoted(value) + " is not a number"};
    // Both bounds are allowed values. Callers rely on this check when they cast the result to a
    // narrower type.
    if (number < low || number > high)
        throw LineError{key + ": " + shown(value) + " is outside " + std::to_string(low) + " to " +
                        std::to_string(high)};
    return number;
}

uint8_t parse_byte(const std::string &key, const std::string &value) {
    return static_cast<uint8_t>(parse_integer(key, value, 0, 0xFF));
}

Micros parse_micros(const std::string &key, const std::string &value) {
    // At most 600 seconds, the same limit as kMicrosMax in the key table.
    return static_cast<Micros>(parse_integer(key, value, 0, 600LL * 1000 * 1000));
}

std::string parse_text(const std::string &key, const std::string &value, size_t width) {
    if (value.size() > width)
        throw LineError{key + ": " + quoted(value) + " is longer than " + std::to_string(width) +
                        " characters"};
    // Pads on the right: "AB" with a width of 4 becomes "AB" and two blanks, and an empty value
    // becomes all blanks.
    return value + std::string(width - value.size(), ' ');
}

// Reads exactly four bytes separated by commas, each in any notation parse_integer takes.
std::array<uint8_t, 4> parse_signature(const std::string &value) {
    std::array<uint8_t, 4> bytes{};
    std::stringstream stream(value);
    std::string item;
    size_t count = 0;
    while (std::getline(stream, item, ',')) {
        // Tested before the store, so a fifth item cannot write past the array.
        if (count == bytes.size())
            throw LineError{"signature: " + quoted(value) + " has more than 4 bytes"};
        // An empty item, as between two commas in a row, is refused here as not a number.
        bytes[count++] = parse_byte("signature", item);
    }
    if (count != bytes.size())
        throw LineError{"signature: " + quoted(value) + " needs 4 bytes, as 0x46,0x57,0x55,0x50"};
    return bytes;
}

// Two hexadecimal digits a byte, 1 to `most` bytes.
std::vector<uint8_t> parse_hex(const std::string &key, const std::string &value, size_t most) {
    // The digits are checked before any conversion, because std::stoi would also accept a sign or
    // a leading blank. After this check it cannot throw.
    if (value.empty() || value.size() % 2 != 0 ||
        value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw LineError{key + ": " + quoted(value) +
                        " is not bytes in hexadecimal, two digits each"};
    if (value.size() / 2 > most)
        throw LineError{key + ": " + std::to_string(value.size() / 2) + " bytes, more than " +
                        std::to_string(most)};
    std::vector<uint8_t> bytes;
    // One pair of digits at a time: 1A2B gives 0x1A, 0x2B.
    for (size_t i = 0; i < value.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(value.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string parse_flash_path(const std::string &value) {
    if (value.empty())
        throw LineError{"flash: the path is empty"};
    // What is there must be a plain file: a device or a FIFO would be read
    // without end, or block.
    std::error_code error;
    // The error_code forms report a failure without throwing. status follows symbolic links, so a
    // link to a regular file passes.
    const auto status = std::filesystem::status(value, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw LineError{"flash: " + shown(value) + " is not a regular file"};
    // A path where nothing exists yet is accepted: file_size then sets error and the size is not
    // compared. A file that is there must hold exactly 262144 bytes.
    const auto size = std::filesystem::file_size(value, error);
    if (!error && size != kFlashBytes)
        throw LineError{"flash: " + shown(value) + " holds " + std::to_string(size) +
                        " bytes, not " + std::to_string(kFlashBytes)};
    return value;
}

double parse_seconds(const std::string &key, const std::string &value, long long high) {
    char *end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    // Written as the negation of being in range because strtod also reads "nan", for which both
    // comparisons are false; testing for below 0 or above the limit would let it through.
    if (value.empty() || *end != '\0' || !(seconds >= 0.0 && seconds <= static_cast<double>(high)))
        throw LineError{key + ": " + quoted(value) + " is not a number of 0 to " +
                        std::to_string(high)};
    return seconds;
}

// The words a key of an enumeration takes, and what a message says of them.
struct Choices {
    // The values are plain ints so that one type serves several enumerations; assign casts them
    // back to the type of the field.
    std::vector<std::pair<const char *, int>> words;
    const char *refusal; // follows the quoted value
};

// The refusal text lists the words by hand, so a new word has to be added in both places.
const Choices kPhases = {{{"start", static_cast<int>(Phase::Start)},
                          {"reset", static_cast<int>(Phase::Reset)},
                          {"packet", static_cast<int>(Phase::Packet)},
                          {"data", static_cast<int>(Phase::Data)},
                          {"complete", static_cast<int>(Phase::Complete)}},
                         " is no phase (start, reset, packet, data or complete)"};
const Choices kOddWords = {
    {{"ceil", static_cast<int>(OddWords::Ceil)}, {"floor", static_cast<int>(OddWords::Floor)}},
    " is neither ceil nor floor"};
const Choices kPacketPhases = {{{"drq", static_cast<int>(PacketPhase::Drq)},
                                {"interrupt", static_cast<int>(PacketPhase::Interrupt)},
                                {"interrupt_first", static_cast<int>(PacketPhase::InterruptFirst)}},
                               " is none of drq, interrupt, interrupt_first"};

// The match is exact and case counts: "drq" is a packet phase, "DRQ" is refused.
int parse_choice(const std::string &key, const std::string &value, const Choices &choices) {
    for (const auto &[word, choice] : choices.words)
        if (value == word)
            return choice;
    throw LineError{key + ": " + quoted(value) + choices.refusal};
}

// How a cdrw key's value is read: one parser each.
enum class Kind {
    Text,       // padded with blanks to `high` characters
    Number,     // an integer of `low` to `high`
    Bank,       // a bank number: 0 to 5 or 0xFF
    BusyStatus, // a byte with BSY set
    Choice,     // one of `choices`
    Hex,        // 1 to `high` bytes
    Signature,
    Path,    // the flash file
    Seconds, // 0 to `high`, fractions too
};

// What a key is besides its value, for the rules between keys.
enum KeyRole : uint8_t {
    // Single bits, so that parse_position can gather the roles of all keys on a line in one byte.
    kPlain = 0,
    kInquiryField = 1 << 0, // what `inquiry=` stands for
    kRefusal = 1 << 1,      // `error=` goes with one of these
    kRefusalError = 1 << 2,
};

using Field =
    std::variant<std::string CdrwConfig::*, std::vector<uint8_t> CdrwConfig::*,
                 std::array<uint8_t, 4> CdrwConfig::*, bool CdrwConfig::*, uint8_t CdrwConfig::*,
                 int CdrwConfig::*, Micros CdrwConfig::*, double CdrwConfig::*, Phase CdrwConfig::*,
                 OddWords CdrwConfig::*, PacketPhase CdrwConfig::*,
                 std::optional<int> CdrwConfig::*, std::optional<uint8_t> CdrwConfig::*,
                 std::optional<uint32_t> CdrwConfig::*, std::optional<Micros> CdrwConfig::*>;

// One row of the key table. What low and high mean depends on the kind: bounds for numbers, a
// width in characters for Text, a count of bytes for Hex. Signature and Path use neither.
struct Key {
    const char *name;
    Field field;
    Kind kind;
    long long low = 0;
    long long high = 0;
    // Must be set for Kind::Choice, since parse_key dereferences it without a test.
    const Choices *choices = nullptr;
    uint8_t role = kPlain;
};

constexpr long long kByteMax = 0xFF;
constexpr long long kMicrosMax = 600LL * 1000 * 1000;
constexpr long long kSecondsMax = 600;
constexpr long long kBlockMax = 0xFFFF;
constexpr long long kTotalMax = 1 << 20;

// A new key needs one row here and no code, provided its kind and its field match. A mismatch
// compiles and shows only when a description uses the key, as a std::logic_error. The upper bound
// must also fit the type of the field, because assign casts without checking.
const Key kCdrwKeys[] = {
    {"vendor", &CdrwConfig::vendor, Kind::Text, 0, kVendorWidth, nullptr, kInquiryField},
    {"product", &CdrwConfig::product, Kind::Text, 0, kProductWidth, nullptr, kInquiryField},
    {"revision", &CdrwConfig::revision, Kind::Text, 0, kRevisionWidth, nullptr, kInquiryField},
    {"inquiry_length", &CdrwConfig::inquiry_length, Kind::Number, 0, kInquiryMaxLength, nullptr,
     kInquiryField},
    {"byte36", &CdrwConfig::byte36, Kind::Number, 0, kByteMax, nullptr, kInquiryField},
    {"byte37", &CdrwConfig::byte37, Kind::Number, 0, kByteMax, nullptr, kInquiryField},
    {"inquiry", &CdrwConfig::inquiry_data, Kind::Hex, 0, kInquiryMaxLength},
    {"mode_sense", &CdrwConfig::mode_sense_data, Kind::Hex, 0, kModeSenseMaxLength},
    {"signature", &CdrwConfig::signature, Kind::Signature},
    {"flash", &CdrwConfig::flash_path, Kind::Path},
    {"program_seconds", &CdrwConfig::program_seconds, Kind::Seconds, 0, kSecondsMax},
    {"fail_flash", &CdrwConfig::fail_flash, Kind::Number, 0, 1},
    {"refuse_bank", &CdrwConfig::refuse_bank, Kind::Bank, 0, kLastBankNumber, nullptr, kRefusal},
    {"refuse_command", &CdrwConfig::refuse_command, Kind::Number, 0, kByteMax, nullptr, kRefusal},
    {"error", &CdrwConfig::refuse_error, Kind::Number, 0, kByteMax, nullptr, kRefusalError},
    {"reset_us", &CdrwConfig::reset_us, Kind::Number, 0, kMicrosMax},
    {"packet_us", &CdrwConfig::packet_us, Kind::Number, 0, kMicrosMax},
    {"command_us", &CdrwConfig::command_us, Kind::Number, 0, kMicrosMax},
    {"block_us", &CdrwConfig::block_us, Kind::Number, 0, kMicrosMax},
    {"data_out_first_us", &CdrwConfig::data_out_first_us, Kind::Number, 0, kMicrosMax},
    {"complete_us", &CdrwConfig::complete_us, Kind::Number, 0, kMicrosMax},
    {"data_out_block", &CdrwConfig::data_out_block, Kind::Number, 1, kBlockMax},
    {"data_in_block", &CdrwConfig::data_in_block, Kind::Number, 1, kBlockMax},
    {"data_in_total", &CdrwConfig::data_in_total, Kind::Number, 0, kTotalMax},
    {"data_out_overask", &CdrwConfig::data_out_overask, Kind::Number, 0, kBlockMax},
    {"odd_words", &CdrwConfig::odd_words, Kind::Choice, 0, 0, &kOddWords},
    {"packet_phase", &CdrwConfig::packet_phase, Kind::Choice, 0, 0, &kPacketPhases},
    {"packet_drq_lag_us", &CdrwConfig::packet_drq_lag_us, Kind::Number, 0, kMicrosMax},
    {"bsy_stuck", &CdrwConfig::bsy_stuck, Kind::Choice, 0, 0, &kPhases},
    {"drq_stuck", &CdrwConfig::drq_stuck, Kind::Choice, 0, 0, &kPhases},
    {"no_interrupt", &CdrwConfig::no_interrupt, Kind::Choice, 0, 0, &kPhases},
    {"late_interrupt", &CdrwConfig::late_interrupt, Kind::Choice, 0, 0, &kPhases},
    {"late_us", &CdrwConfig::late_us, Kind::Number, 0, kMicrosMax},
    {"wrong_reason", &CdrwConfig::wrong_reason, Kind::Choice, 0, 0, &kPhases},
    {"reason", &CdrwConfig::reason, Kind::Number, 0, kByteMax},
    {"on_command", &CdrwConfig::on_command, Kind::Number, 0, kByteMax},
    {"spurious_us", &CdrwConfig::spurious_us, Kind::Number, 0, kMicrosMax},
    {"busy_status", &CdrwConfig::busy_status, Kind::BusyStatus, 0, kByteMax},
    {"features_at_start", &CdrwConfig::features_at_start, Kind::Number, 0, kByteMax},
    {"error_features_shared", &CdrwConfig::error_features_shared, Kind::Number, 0, 1},
    {"data_out_take", &CdrwConfig::data_out_take, Kind::Number, 1, kTotalMax},
    {"ignore_when_drq", &CdrwConfig::ignore_when_drq, Kind::Number, 0, 1},
    {"abort_on_intervening", &CdrwConfig::abort_on_intervening, Kind::Number, 0, 1},
    {"attention_at_start", &CdrwConfig::attention_at_start, Kind::Number, 0, 1},
    {"attention_after_reset", &CdrwConfig::attention_after_reset, Kind::Number, 0, 1},
    {"disc_in_us", &CdrwConfig::disc_in_us, Kind::Number, 0, kMicrosMax},
    {"spin_up_us", &CdrwConfig::spin_up_us, Kind::Number, 0, kMicrosMax},
};

// Returns a pointer into the static table, or nullptr for an unknown name, which the caller turns
// into a message.
const Key *cdrw_key(const std::string &name) {
    for (const Key &key : kCdrwKeys)
        if (name == key.name)
            return &key;
    return nullptr;
}

// Tells assign whether a field is a std::optional, whatever it holds, so that the value can be
// cast to the inner type first.
template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

// Stores what a parser read in the key's field; the table pairs each kind
// with fields that can hold it.
template <typename FieldType, typename Value>
void assign(const Key &key, FieldType &field, Value value) {
    // The branches go from exact to loose: the same type is moved, a number becomes a bool by
    // being non-zero, then come casts to numbers and enumerations, and last to the type inside an
    // optional.
    if constexpr (std::is_same_v<FieldType, Value>)
        field = std::move(value);
    else if constexpr (std::is_arithmetic_v<Value> && std::is_same_v<FieldType, bool>)
        field = value != 0;
    else if constexpr (std::is_arithmetic_v<Value> &&
                       (std::is_arithmetic_v<FieldType> || std::is_enum_v<FieldType>))
        field = static_cast<FieldType>(value);
    else if constexpr (std::is_arithmetic_v<Value> && IsOptional<FieldType>::value)
        field = static_cast<typename FieldType::value_type>(value);
    else
        throw std::logic_error(std::string("machine file: key ") + key.name +
                               " is paired with a field of another kind");
}

template <typename Value> void store(const Key &key, CdrwConfig &config, Value value) {
    // std::visit compiles the lambda for every field type in the variant, so assign must compile
    // for pairs that make no sense too. That is why its last branch throws at run time instead of
    // failing the build. One alternative runs per call, so value is moved from once.
    std::visit([&](auto member) { assign(key, config.*member, std::move(value)); }, key.field);
}

void parse_key(const Key &key, CdrwConfig &config, const std::string &value) {
    const std::string name = key.name;
    switch (key.kind) {
    case Kind::Text:
        // For Text the upper bound is the width to pad to, not a numeric limit.
        return store(key, config, parse_text(name, value, static_cast<size_t>(key.high)));
    case Kind::Number:
        return store(key, config, parse_integer(name, value, key.low, key.high));
    case Kind::Bank: {
        const long long bank = parse_integer(name, value, key.low, key.high);
        // The range check has let 0 to 255 through; this removes the gap, so 5 and 0xFF pass and 6
        // to 0xFE do not.
        if (bank >= kFullBanks && bank != kLastBankNumber)
            throw LineError{name + ": " + shown(value) + " is no bank (0 to 5 or 0xFF)"};
        return store(key, config, bank);
    }
    case Kind::BusyStatus: {
        const long long status = parse_integer(name, value, key.low, key.high);
        // 0xD0 passes and 0x50 is refused: a busy status without BSY would contradict itself.
        if (!(status & kStatusBsy))
            throw LineError{name + ": " + shown(value) + " has bit 7 (BSY) clear"};
        return store(key, config, status);
    }
    case Kind::Choice:
        return store(key, config, parse_choice(name, value, *key.choices));
    case Kind::Hex:
        return store(key, config, parse_hex(name, value, static_cast<size_t>(key.high)));
    case Kind::Signature:
        return store(key, config, parse_signature(value));
    case Kind::Path:
        return store(key, config, parse_flash_path(value));
    case Kind::Seconds:
        return store(key, config, parse_seconds(name, value, key.high));
    }
}

std::pair<std::string, std::string> split_pair(const std::string &word) {
    // Splits at the first '=', so a value may contain more of them. A word that starts with '='
    // has no key and is refused, while "key=" gives an empty value and leaves the verdict to that
    // key's parser.
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0)
        throw LineError{quoted(word) + " is not key=value"};
    return {word.substr(0, equals), word.substr(equals + 1)};
}

void parse_pic(const std::vector<std::string> &words, MachineConfig &config) {
    // Needed because spurious_at_us is a plain time that cannot show whether it was given, unlike
    // the optional spurious_irq.
    bool at_given = false;
    // Starts at 1, since word 0 is "pic" itself. When a key is repeated on the line, the last one
    // counts.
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
            // These are the lowest-priority inputs of the two controllers, whose vectors an 8259A
            // gives when a request has gone by the time it is acknowledged.
            if (irq != 7 && irq != 15)
                throw LineError{"spurious: " + shown(value) + " is neither 7 nor 15"};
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
    // True when just one of the two is there, so either key alone is refused.
    if (config.spurious_irq.has_value() != at_given)
        throw LineError{"spurious= and spurious_at_us= go together"};
}

void parse_bus(const std::vector<std::string> &words, MachineConfig &config) {
    // A line with "bus" alone passes and changes nothing.
    for (size_t i = 1; i < words.size(); ++i) {
        const auto [key, value] = split_pair(words[i]);
        if (key != "float")
            throw LineError{"unknown key " + quoted(key) + " for bus (float)"};
        config.bus_float = parse_byte(key, value);
    }
}

void parse_position(const std::vector<std::string> &words, MachineConfig &config,
                    std::array<bool, kPositions> &named) {
    const std::string &number = words[0];
    // Compares the character itself instead of calling parse_integer, so "03" and "0x1" are
    // refused and the index below stays within 0 to 3. The caller has skipped empty lines, so word
    // 0 exists.
    if (number.size() != 1 || number[0] < '0' || number[0] > '3')
        throw LineError{quoted(number) + " is no position (0 to 3), nor 'pic' or 'bus'"};
    const int position = number[0] - '0';
    // named belongs to the whole description, so this also catches a repeat many lines further on.
    if (named[position])
        throw LineError{"position " + number + " is described twice"};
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

    uint8_t roles = kPlain;
    for (size_t i = 2; i < words.size(); ++i) {
        const auto [key, value] = split_pair(words[i]);
        // The one key a disk takes, handled before the table because it fills slot.disk, while the
        // rows of the table point into CdrwConfig.
        if (slot.kind == DeviceKind::Disk && key == "reset_us") {
            slot.disk.reset_us = parse_micros(key, value);
            continue;
        }
        // Refuses any key after "empty" and any other key after "disk".
        if (slot.kind != DeviceKind::Cdrw)
            throw LineError{"unknown key " + quoted(key) + " for " + kind};
        const Key *described = cdrw_key(key);
        if (!described)
            throw LineError{"unknown key " + quoted(key) + " for cdrw"};
        parse_key(*described, slot.cdrw, value);
        // Only collected here and judged after the loop, so the order of the keys on the line does
        // not matter.
        roles |= described->role;
    }
    const bool refusal = roles & kRefusal;
    const bool error_given = roles & kRefusalError;
    const bool inquiry_fields = roles & kInquiryField;
    if (error_given && !refusal)
        throw LineError{"error= needs refuse_bank= or refuse_command="};
    // Relies on inquiry_data starting out empty: parse_hex refuses an empty value, so a given
    // inquiry= leaves at least one byte in it.
    if (inquiry_fields && !slot.cdrw.inquiry_data.empty())
        throw LineError{"inquiry= stands for vendor=, product=, revision=, inquiry_length=, "
                        "byte36= and byte37=: give one or the others"};
}

} // namespace

// Works on text already in memory; name appears only in messages. The first faulty line ends the
// parse, and no partly filled config is returned.
MachineConfig parse_machine(const std::string &text, const std::string &name) {
    MachineConfig config;
    std::array<bool, kPositions> named{};
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so the number matches what an editor
        // shows.
        ++number;
        try {
            const std::vector<std::string> words = split_words(line);
            // True for blank lines and for lines with only a comment. The parsers below rely on
            // there being at least one word.
            if (words.empty())
                continue;
            if (words[0] == "pic")
                parse_pic(words, config);
            else if (words[0] == "bus")
                parse_bus(words, config);
            else
                parse_position(words, config, named);
        } catch (const LineError &error) {
            // Only LineError is translated; the std::logic_error of a mismatched table row passes
            // through unchanged.
            throw MachineFileError(name + ":" + std::to_string(number) + ": " + error.what);
        }
    }
    return config;
}

namespace {

// Owns an open file descriptor and closes it on every way out of load_machine_file, exceptions
// included. It cannot be copied, since two owners would close the same number twice.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        // A failed open gives -1, which there is nothing to close for.
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Names what was found in place of a file, for the message. Regular files and devices do not get
// here: the caller accepts them.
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

MachineConfig load_machine_file(const std::string &path) {
    auto fail = [&path](const std::string &what) { return MachineFileError(path + ":0: " + what); };
    // Not blocking: a FIFO with no writer would hold the start for ever.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        throw fail("cannot open the machine description");
    struct stat status;
    // Asks about the open descriptor, not the path, so what is checked is also what is read, even
    // if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0)
        throw fail("cannot open the machine description");
    if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode) && !S_ISBLK(status.st_mode))
        throw fail(std::string(kind_of(status.st_mode)) + ", not a regular file or a device");
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);

    // O_NONBLOCK has been taken off again just above, so reading a device that has no data yet
    // waits instead of failing with EAGAIN.
    std::string text;
    char chunk[4096];
    // A text of exactly 1048576 bytes still gets the read that finds its end; one byte more leaves
    // the loop and fails. A device that never ends is therefore given up after at most one chunk
    // beyond the limit.
    while (text.size() <= kLargestFile) {
        const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        // A signal interrupted the read before any data came, so it is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail("cannot read the machine description");
        // End of file is the only way to succeed. An empty file parses to the default
        // configuration.
        if (n == 0)
            return parse_machine(text, path);
        text.append(chunk, static_cast<size_t>(n));
    }
    throw fail("more than " + std::to_string(kLargestFile) +
               " bytes, too large for a machine description");
}

} // namespace emupc
