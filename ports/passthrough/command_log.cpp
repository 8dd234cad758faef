// The command log: its options, its head, one line per command in the same
// format whichever system carried it, the sense data decoded by its format.
#include "ports/passthrough/command_log.h"

#include "atapi/catalogue.h"
#include "cdrw_version.h"
#include "ports/common/version_tag.h"
#include "ports/passthrough/scsi.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

namespace passthrough {

namespace {

// Fixed-format sense: the valid bit of the information, its flags, and
// the fields after the key.
constexpr uint8_t SENSE_VALID = 0x80;
// These flags share one byte with the sense key, which fixed_words reads at SENSE_FIXED_KEY.
constexpr uint8_t FLAG_FILEMARK = 0x80;
constexpr uint8_t FLAG_END_OF_MEDIUM = 0x40;
constexpr uint8_t FLAG_INCORRECT_LENGTH = 0x20;
constexpr int FIXED_INFORMATION = 3;
constexpr int FIXED_COMMAND_SPECIFIC = 8;
constexpr int FIXED_FRU = 14;
constexpr int FIXED_KEY_SPECIFIC = 15;
// Field lengths in bytes, not offsets: the information takes bytes 3 to 6, the key-specific field
// bytes 15 to 17.
constexpr int FIELD_4 = 4;
constexpr int FIELD_3 = 3;
constexpr uint8_t KEY_SPECIFIC_VALID = 0x80;

// Descriptor-format sense: the descriptors after the header, and the types
// the log decodes.
constexpr int DESCRIPTOR_ADDITIONAL_LENGTH = 7;
constexpr int DESCRIPTOR_HEADER = 8;
constexpr uint8_t DESCRIPTOR_INFORMATION = 0x00;
constexpr uint8_t DESCRIPTOR_COMMAND_SPECIFIC = 0x01;
constexpr uint8_t DESCRIPTOR_KEY_SPECIFIC = 0x02;
constexpr uint8_t DESCRIPTOR_FRU = 0x03;
constexpr int DESCRIPTOR_VALUE = 4; // where the value of the types above starts
constexpr int DESCRIPTOR_EIGHT_BYTES = 8;

// use_command_log fills in path and verbose, open_command_log then sets either file or refusal,
// and close_command_log closes the one and prints the other. The path outlives the close.
struct Log {
    std::string path;
    FILE *file = nullptr;
    bool verbose = false; // the same lines on standard error
    std::string refusal;  // why FILE could not be the log, said at the end
    // With --log alone this stays false until the file is open; with -v it is true from the moment
    // the options are taken.
    bool on() const { return file != nullptr || verbose; }
};

Log the_log;

void write_line(const std::string &line) {
    if (the_log.file != nullptr) {
        std::fprintf(the_log.file, "%s\n", line.c_str());
        // Kept as it goes: a run that ends hard still leaves what it sent.
        std::fflush(the_log.file);
    }
    if (the_log.verbose)
        std::fprintf(stderr, "%s\n", line.c_str());
}

// Digits run together without separators, so 70 00 05 gives "700005"; a count of zero gives an
// empty string.
std::string hex(const uint8_t *bytes, int count) {
    std::string text;
    char two[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += two;
    }
    return text;
}

// Key 5, ASC 0x24 and ASCQ 0 give "5/24/00".
std::string triple(uint8_t key, uint8_t asc, uint8_t ascq) {
    char text[16];
    std::snprintf(text, sizeof text, "%X/%02X/%02X", key, asc, ascq);
    return text;
}

// The bytes [from, from + count) when the sense holds them all.
std::string field(const uint8_t *sense, int length, int from, int count) {
    // A field that ends exactly at the length still counts as held: the information at 3 with 4
    // bytes needs a length of 7, and at 6 it is "(missing)".
    return from + count <= length ? hex(sense + from, count) : "(missing)";
}

// Call this after sense_of has accepted the same bytes, as sense_words does: the result is
// dereferenced unchecked, and the key byte is read without a length test.
std::string fixed_words(const uint8_t *sense, int length) {
    std::string text = (sense[0] & SENSE_RESPONSE_MASK) == SENSE_FIXED_CURRENT ? "fixed, current"
                                                                               : "fixed, deferred";
    const uint8_t flags = sense[SENSE_FIXED_KEY];
    const std::optional<Sense> fields = sense_of(sense, length);
    text += ", " + triple(fields->key, fields->asc, fields->ascq);
    // sense_of puts 0 for an ASC or ASCQ beyond the length, so the mark tells such zeros from ones
    // the drive sent.
    if (length <= SENSE_FIXED_ASCQ)
        text += " (short)";
    if (flags & FLAG_FILEMARK)
        text += ", filemark";
    if (flags & FLAG_END_OF_MEDIUM)
        text += ", end of medium";
    if (flags & FLAG_INCORRECT_LENGTH)
        text += ", incorrect length";
    text += ", information " + field(sense, length, FIXED_INFORMATION, FIELD_4) +
            ((sense[0] & SENSE_VALID) ? "" : " (not valid)");
    text += ", command-specific " + field(sense, length, FIXED_COMMAND_SPECIFIC, FIELD_4);
    text += ", FRU " + field(sense, length, FIXED_FRU, 1);
    text += ", key-specific " + field(sense, length, FIXED_KEY_SPECIFIC, FIELD_3);
    // The length test must come first, since byte 15 may lie beyond the sense. The valid bit sits
    // in the first of the three bytes, so with a length of 16 the field is "(missing)" and the bit
    // is still looked at.
    if (FIXED_KEY_SPECIFIC < length && !(sense[FIXED_KEY_SPECIFIC] & KEY_SPECIFIC_VALID))
        text += " (not valid)";
    return text;
}

// Has the same precondition as fixed_words: sense_of must have accepted these bytes. It takes
// lengths from 4 up, so sense that stops before the additional length yields just the key triple.
std::string descriptor_words(const uint8_t *sense, int length) {
    std::string text = (sense[0] & SENSE_RESPONSE_MASK) == SENSE_DESCRIPTOR_CURRENT
                           ? "descriptor, current"
                           : "descriptor, deferred";
    const std::optional<Sense> fields = sense_of(sense, length);
    text += ", " + triple(fields->key, fields->asc, fields->ascq);
    if (length <= DESCRIPTOR_ADDITIONAL_LENGTH)
        return text;
    // The descriptors the sense says it holds, within what it holds.
    int end = DESCRIPTOR_HEADER + sense[DESCRIPTOR_ADDITIONAL_LENGTH];
    if (end > length)
        end = length;
    // Both the type and the length byte must lie before the end; a single byte left over is
    // ignored. That also makes size at least 2, so the loop moves on even when a descriptor states
    // a length of 0.
    for (int at = DESCRIPTOR_HEADER; at + 1 < end;) {
        const uint8_t type = sense[at];
        // The stated length leaves out the type and length bytes themselves: a descriptor stating
        // 10 takes up 12.
        int size = 2 + sense[at + 1];
        const bool whole = at + size <= end;
        if (!whole)
            size = end - at;
        char name[32];
        std::snprintf(name, sizeof name, "; descriptor %02X", type);
        text += name;
        const uint8_t *body = sense + at;
        // Each type is decoded if enough of it is there, 12 bytes for this one; a shorter or
        // unknown descriptor falls through to the plain hex of its body. FRU differs from the
        // others: its single byte is at offset 3.
        if (type == DESCRIPTOR_INFORMATION && size >= DESCRIPTOR_VALUE + DESCRIPTOR_EIGHT_BYTES)
            text += " information " + hex(body + DESCRIPTOR_VALUE, DESCRIPTOR_EIGHT_BYTES) +
                    ((body[2] & SENSE_VALID) ? "" : " (not valid)");
        else if (type == DESCRIPTOR_COMMAND_SPECIFIC &&
                 size >= DESCRIPTOR_VALUE + DESCRIPTOR_EIGHT_BYTES)
            text += " command-specific " + hex(body + DESCRIPTOR_VALUE, DESCRIPTOR_EIGHT_BYTES);
        else if (type == DESCRIPTOR_KEY_SPECIFIC && size >= DESCRIPTOR_VALUE + FIELD_3)
            text += " key-specific " + hex(body + DESCRIPTOR_VALUE, FIELD_3);
        else if (type == DESCRIPTOR_FRU && size > FIELD_3)
            text += " FRU " + hex(body + FIELD_3, 1);
        else
            text += " " + hex(body + 2, size - 2);
        if (!whole)
            text += " (cut short)";
        // After a cut descriptor this equals the end, so the loop stops there.
        at += size;
    }
    return text;
}

std::string direction_words(const Command &command) {
    switch (command.direction) {
    case Direction::in:
        return "in " + std::to_string(command.length);
    case Direction::out:
        return "out " + std::to_string(command.length);
    case Direction::none:
        break;
    }
    return "none 0";
}

const char *reached_words(Reached reached) {
    switch (reached) {
    case Reached::copy:
        return "copy";
    case Reached::not_sent:
        return "not sent";
    case Reached::drive:
        break;
    }
    return "drive";
}

// 12345 ms becomes "+12.345" and 7 ms "+0.007".
std::string milliseconds_as_seconds(uint64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "+%llu.%03llu",
                  static_cast<unsigned long long>(ms / MS_PER_SECOND),
                  static_cast<unsigned long long>(ms % MS_PER_SECOND));
    return text;
}

// Compares the files themselves, so another spelling or a link to the same file matches. With the
// error code nothing is thrown, and an argument that names no file, such as an option, counts as
// different.
bool same_file(const std::filesystem::path &a, const std::filesystem::path &b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// Why `path` may not become the log; empty when it may.
std::string unfit_for_log(const std::string &path, const std::vector<char *> &arguments) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Follows symbolic links, so a link to a device node is judged as the device.
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status))
        return "";
    if (!fs::is_regular_file(status))
        return "it is not a regular file";
    // Opening for writing empties the file, which would destroy an image named on the same command
    // line. The list must not hold --log's own value, or an existing log would match itself.
    for (size_t i = 1; i < arguments.size(); ++i)
        if (same_file(path, arguments[i]))
            return std::string("it is ") + arguments[i] + " of the command line";
    if (!arguments.empty() && same_file(path, arguments[0]))
        return "it is the program itself";
    return "";
}

} // namespace

// Takes -v and --log with its value out of the arguments: program, -v, --log, run.txt, image
// leaves program, image. False means --log had no name or an empty one; the arguments and the
// log's settings are then unchanged. When --log is repeated, the last one counts.
bool take_log_options(std::vector<char *> &args) {
    std::vector<char *> kept;
    std::string path;
    bool verbose = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // Argument 0 is the program's name and is kept whatever it says.
        if (i > 0 && std::strcmp(args[i], "-v") == 0) {
            verbose = true;
            continue;
        }
        if (i > 0 && std::strcmp(args[i], "--log") == 0) {
            if (i + 1 == args.size() || args[i + 1][0] == '\0')
                return false;
            path = args[++i];
            continue;
        }
        kept.push_back(args[i]);
    }
    args = kept;
    use_command_log(path, verbose);
    return true;
}

void use_command_log(const std::string &path, bool verbose) {
    the_log.path = path;
    the_log.verbose = verbose;
}

// True also when no log was asked for; false when the named file cannot be the log. The reason is
// then held in refusal until close_command_log prints it, so that call is needed after a failure
// too.
bool open_command_log(const Program &program, const std::vector<char *> &arguments) {
    if (!the_log.path.empty()) {
        // Must come before fopen, whose "w" mode empties an existing file at once.
        std::string why = unfit_for_log(the_log.path, arguments);
        if (why.empty()) {
            the_log.file = std::fopen(the_log.path.c_str(), "w");
            if (the_log.file == nullptr)
                why = std::strerror(errno);
        }
        if (!why.empty()) {
            the_log.refusal = std::string(program.name) + ": --log " + the_log.path + ": " + why +
                              "; nothing was done";
            return false;
        }
    }
    if (!the_log.on())
        return true;
    // sizeof counts the prefix's terminating null, hence the minus one: the pointer lands on the
    // first character after the prefix.
    const char *version = platform::VERSION_TAG + sizeof CDRW_VERSION_TAG_PREFIX - 1;
    write_line(std::string("# ") + program.name + " command log");
    write_line(std::string("# version: ") + program.name + " " + version);
    write_line("# system: " +
               (program.system_words != nullptr ? program.system_words() : std::string("unknown")));
    write_line("# time since start | drive | reached | packet | direction and length | "
               "the system's result | bytes moved | sense | duration");
    return true;
}

const std::string &command_log_file() {
    return the_log.path;
}

void log_drive(unsigned position, const uint8_t *inquiry, uint32_t length) {
    const std::string said = inquiry_identity(inquiry, length);
    if (the_log.on() && !said.empty())
        write_line("# drive " + drive_label(position) + ", " + said);
}

void log_command(const Command &command, const Answer &answer, uint64_t at_ms, uint64_t lasted_ms) {
    if (!the_log.on())
        return;
    // A system result "x" with failure "y" reads "x (y)", and a failure alone "(y)". With neither,
    // a placeholder keeps the column from being empty.
    std::string system = answer.system;
    if (!answer.failure.empty())
        system += (system.empty() ? "" : " ") + ("(" + answer.failure + ")");
    if (system.empty())
        system = answer.reached == Reached::copy ? "the drive's copy answered" : "-";
    // The answer's array holds SENSE_BUFFER_SIZE bytes, so a larger reported length is cut before
    // hex reads that far.
    const int sense_length =
        answer.sense_length < SENSE_BUFFER_SIZE ? answer.sense_length : SENSE_BUFFER_SIZE;
    // The columns follow the order of the head line that open_command_log writes; change both
    // together.
    write_line(milliseconds_as_seconds(at_ms) + " | " + drive_label(command.position) + " | " +
               reached_words(answer.reached) + " | " + hex(command.packet, cdrw::PACKET_SIZE) +
               " | " + direction_words(command) + " | " + system + " | moved " +
               std::to_string(answer.transferred) + " | sense " +
               sense_words(answer.sense, sense_length) + " | " + std::to_string(lasted_ms) + " ms");
}

// The raw bytes come first, so they stay readable whether or not the format is known. The sense_of
// test guards both decoders, which rely on it.
std::string sense_words(const uint8_t *sense, int length) {
    if (length <= 0)
        return "none";
    std::string text = hex(sense, length) + " (" + std::to_string(length) + " bytes): ";
    const uint8_t response = sense[0] & SENSE_RESPONSE_MASK;
    if (!sense_of(sense, length)) {
        char words[48];
        std::snprintf(words, sizeof words, "no sense format known (response code 0x%02X)",
                      response);
        return text + words;
    }
    if (response == SENSE_FIXED_CURRENT || response == SENSE_FIXED_DEFERRED)
        return text + fixed_words(sense, length);
    // sense_of accepts two fixed and two descriptor response codes, so what is not fixed here is
    // descriptor format.
    return text + descriptor_words(sense, length);
}

// An interruption's name takes the place of the status in the last line.
void close_command_log(int status, const std::string &interruption) {
    if (the_log.on())
        write_line(interruption.empty() ? "# end: status " + std::to_string(status)
                                        : "# end: stopped by " + interruption);
    if (the_log.file != nullptr)
        std::fclose(the_log.file);
    // Keeps a second call from closing the file again and turns later lines off unless -v is set.
    the_log.file = nullptr;
    if (!the_log.refusal.empty())
        std::fprintf(stderr, "%s\n", the_log.refusal.c_str());
    the_log.refusal.clear();
}

} // namespace passthrough
