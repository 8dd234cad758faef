// cdrwfw: inspects, checks and makes firmware images for cdrwflash.
#include "bootimage.h"
#include "cdrw_version.h"
#include "embed.h"
#include "image_builder.h"
#include "options.h"
#include "report.h"

#include "temp_folder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

namespace {

using namespace cdrwfw;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FINDINGS = 1; // a check failed, a file refused, unreadable or unwritable
constexpr int EXIT_USAGE = 2;    // bad command line

constexpr const char *VERSION_TEXT = "cdrwfw " CDRW_VERSION;

// One entry of the help. The name must equal the command's key in main's table, or COMMAND --help
// prints nothing for it.
struct CommandHelp {
    const char *name;
    const char *text;
};

const CommandHelp COMMAND_HELP[] = {
    {"info", R"(  info FILE [--as file|exe]
      What cdrwflash would find in FILE, and which reading it used. The
      utility reads its own executable when started with no argument, and a
      file named on its command line as a firmware file, whatever it holds:
      --as exe and --as file choose; without --as, a file that starts like an
      executable (MZ, ELF) is read as the utility's own, any other as a
      firmware file. An executable: the version the build put into it, the
      bank search's marker blocks and bank
      offsets, the identification block, the stored and the computed
      checksum, and every layout rule broken. A firmware file: the
      identification block is its first nine bytes, the image its first
      262144 bytes (missing bytes zero), and whether port mode (a drive
      position on the command line) can take it or only detection. Checksum
      digits that are not hexadecimal get a note on how the utility reads
      them; an executable whose image is the build's sample says so. The last
      line names this tool's version. Exit status 0 when the utility would
      take the image, 1 when it would not (a checksum that differs, banks
      missing, a layout rule broken).
)"},
    {"check", R"(  check FILE [--as file|exe] [--payload PAYLOAD --id ID]
        [--delete-on-failure yes]
      Exit status 0 exactly when the file would go out to a drive. A
      firmware file (read as info reads it) passes when its stored checksum
      matches its image. A program (or --payload and ID given) gets the
      build's check of a linked file: the four layout rules, seven banks
      found where the image has them, the stored checksum matching. The
      image's marker blocks are where the build placed them: seven, 40990
      bytes apart, ahead of the marker constant behind the seventh bank; a
      marker block the bank search would not take (its marker text and zero
      byte broken) is named, and so is each bank the search would read from
      elsewhere. With PAYLOAD and ID, the image is found by its content and
      must be exactly the one they make; without them, a program whose image
      is the build's sample fails too, as a program that reaches a real drive
      refuses it. Exit status 1 with one line per finding, each naming the
      rule; with --delete-on-failure yes the file is then deleted.
)"},
    {"seal", R"(  seal --payload PAYLOAD --id ID [--pad] -o OUT
  seal --body BODY --id ID [--pad] -o OUT
      An external firmware file of 262144 bytes. Its first nine bytes are
      the identification block (the four checksum digits and ID) and also
      the first nine bytes of bank 0. PAYLOAD is the whole image, 262144
      bytes: its bytes 0 to 8 are replaced by the block, and the tool shows
      the nine bytes it replaced. BODY is the image behind the block, 262135
      bytes, and goes behind it unchanged. Another size is refused; with
      --pad a shorter one is filled with zero bytes, and the tool says how
      many it added. The nine identification bytes count in the sum. To
      make the stored checksum come out, the tool changes one byte only: the
      fifth identification byte (which the utility never compares), and only
      when the one given does not already work; it then takes the first
      printable character from the space on that does and says so. ID has 5
      characters, or 4 to leave the fifth to the tool.
)"},
    {"bootimage", R"(  bootimage FIRMWARE [-p POSITION] -o FILE.iso [--kernel KERNEL]
      A bootable ISO for a PC with legacy IDE, also good for dd to a USB
      stick: the bare-metal utility, FIRMWARE, and a GRUB menu whose default
      entry runs the utility on FIRMWARE, at drive position POSITION (0 to 3,
      port mode) when given, else with detection; the second entry detects
      the drives and takes the utility's built-in image, which is FIRMWARE
      too: the ISO's utility carries it as embed puts it. FIRMWARE is read as
      info --as file reads it and refused (exit status 1) when the utility
      would refuse it: a stored checksum that does not match, or with -p an
      identification that port mode cannot take. KERNEL is the bare-metal
      utility, cdrwflash.elf; without --kernel, the installed one
      (PREFIX/lib/cdrwflash/cdrwflash.elf beside PREFIX/bin/cdrwfw, or
      /usr/lib/cdrwflash/cdrwflash.elf), else the one the pc preset builds
      beside this tool's build. Needs grub-mkrescue (Debian: grub-pc-bin
      grub-common xorriso mtools).
)"},
    {"embed", R"(  embed FIRMWARE PROGRAM -o OUT
      OUT is PROGRAM (cdrwflash-sg, cdrwflash-win.exe, CDRWFLSH.EXE or the
      bare-metal cdrwflash.elf) with FIRMWARE as its own image, where it
      reads it when started with no file: one program per firmware file.
      FIRMWARE must pass check as a firmware file, PROGRAM as a program
      (the sample inside it is what gets replaced), and OUT passes check.
)"},
    {"sample", R"(  sample -o OUT
      The build's sample payload: 262144 deterministic bytes.
)"},
    {"segments", R"(  segments --payload PAYLOAD --id ID --out-dir DIR
      The modules SEG1.cpp to SEG7.cpp for the executable: each one marker
      block and one bank in the section cdrw_image, SEG1 also the
      identification block, aligned to 256 bytes. The assembler reads the
      banks from PAYLOAD, so keep it where it is.
)"},
    {"image", R"(  image --payload PAYLOAD --id ID -o OUT
      The raw image: identification block, seven marker blocks each with
      its bank, then the marker text and its zero byte.
)"},
    {"append", R"(  append LOAD_MODULE RAW_IMAGE -o OUT
      LOAD_MODULE padded with zero bytes to a multiple of 256, then
      RAW_IMAGE: an executable whose image lies in its file behind the part
      that is loaded.
)"},
};

// Laid out as the upgrade programs' help: usage, what follows it, the
// options, the exit statuses.
const char *const HELP_FOOT = R"(
Options (anywhere; -- ends them, so that a file may be named -x):
  -h, --help               this help (also -?, /?, /h, /help), then end;
                           after a command, that command's help alone
      --version            the tool's version, then end

Exit status:
  0    done
  1    a check failed, a file was refused, or a file could not be read
       or written
  2    the command line does not fit (an unrecognized option among them)
)";

void show_help(std::ostream &out) {
    out << "Usage:   cdrwfw [option]... COMMAND ...\n";
    for (const CommandHelp &command : COMMAND_HELP)
        out << "\n" << command.text;
    out << HELP_FOOT;
}

// Returns false, with nothing printed, for a name that has no entry. main can ignore the result
// because it has already found the name among its commands.
bool show_command_help(const std::string &name) {
    for (const CommandHelp &command : COMMAND_HELP) {
        if (name == command.name) {
            std::cout << "Usage:\n" << command.text;
            return true;
        }
    }
    return false;
}

// The words of a command, read against the options it knows.
class Arguments {
  public:
    Arguments(const std::vector<std::string> &words,
              const std::vector<cdrw_options::KnownOption> &known)
        : line_(cdrw_options::read_command_line(words, known)) {}

    bool help() const { return line_.help; }

    // Goes through option so that the lookup is recorded and finish accepts the flag.
    bool flag(const std::string &name) const { return option(name).has_value(); }

    const std::string &positional(std::size_t index, const char *what) const {
        if (index >= line_.operands.size())
            throw ToolError(std::string("missing ") + what);
        return line_.operands[index];
    }

    std::optional<std::string> option(const std::string &name) const { return line_.option(name); }

    std::string required(const std::string &name) const {
        const auto value = option(name);
        if (!value)
            throw ToolError("missing option " + name);
        return *value;
    }

    // Rejects operands the command did not ask for.
    void finish(std::size_t positional_count) const {
        if (line_.operands.size() > positional_count)
            throw ToolError("unexpected argument " + line_.operands[positional_count]);
    }

  private:
    cdrw_options::CommandLine line_;
};

// For commands that need a complete payload; any other size throws. seal reads its input through
// seal_input instead, because --pad lets a shorter one through.
Bytes read_payload(const std::string &path) {
    Bytes payload = read_file(path);
    require_payload(payload, path);
    return payload;
}

// The reading --as (file or exe) asks for, or the one the file's first bytes
// suggest.
Reading reading_of(const Bytes &file, const std::optional<std::string> &as) {
    // Any value other than "exe" ends up as a firmware file here, so the caller must have rejected
    // other words first, as run_info does.
    if (!as)
        return detect_reading(file);
    if (*as == "exe")
        return {Container::executable, "--as exe"};
    return {Container::firmware_file, "--as file"};
}

int run_info(const Arguments &args) {
    const std::string &path = args.positional(0, "FILE");
    const auto as = args.option("--as");
    args.finish(1);
    if (as && *as != "exe" && *as != "file")
        throw ToolError("--as takes file or exe, not " + *as);
    const Bytes file = read_file(path);
    const Report report = describe(path, file, reading_of(file, as));
    std::cout << report.text << "read by " << VERSION_TEXT << "\n";
    return report.sound ? EXIT_OK : EXIT_FINDINGS;
}

int run_check(const Arguments &args) {
    const std::string &path = args.positional(0, "FILE");
    const auto payload_path = args.option("--payload");
    const auto id = args.option("--id");
    const auto delete_on_failure = args.option("--delete-on-failure");
    const auto as = args.option("--as");
    args.finish(1);
    if (as && *as != "exe" && *as != "file")
        throw ToolError("--as takes file or exe, not " + *as);
    if (delete_on_failure && *delete_on_failure != "yes" && *delete_on_failure != "no")
        throw ToolError("--delete-on-failure takes yes or no, not " + *delete_on_failure);
    if (payload_path.has_value() != id.has_value())
        throw ToolError("check: give --payload and --id together");
    std::optional<ExpectedImage> expected;
    if (payload_path) {
        require_identification(*id);
        expected = ExpectedImage{read_payload(*payload_path), *id};
    }
    const Bytes file = read_file(path);
    const Report report =
        expected ? check(path, file, expected) : judge(path, file, reading_of(file, as));
    (report.sound ? std::cout : std::cerr) << report.text;
    if (report.sound)
        return EXIT_OK;
    if (delete_on_failure == "yes" && std::remove(path.c_str()) == 0)
        std::cerr << path << ": deleted, so that no build takes it for done\n";
    return EXIT_FINDINGS;
}

// The payload seal works on, from --payload (the whole image) or --body (the
// image behind the identification block), of its exact size or, with
// --pad, filled up to it; says what the engineer must know of it.
Bytes seal_input(const Arguments &args, const std::string &out_path, std::ostream &notes) {
    // All three options are looked up before anything can throw or return, so that the finish call
    // in run_seal knows both alternatives and the flag.
    const auto payload_path = args.option("--payload");
    const auto body_path = args.option("--body");
    const bool pad = args.flag("--pad");
    // Equal means both were given or neither was; each case is refused with the same message.
    if (payload_path.has_value() == body_path.has_value())
        throw ToolError("give one of --payload (262144 bytes) and --body (262135 bytes)");
    const bool whole = payload_path.has_value();
    const std::string what = whole ? "payload" : "body";
    // The size the input must have: 262144 bytes for a payload, 262144 - 9 = 262135 for a body.
    const std::size_t size = whole ? IMAGE_SIZE : IMAGE_SIZE - ID_BLOCK_SIZE;
    Bytes bytes = read_file(whole ? *payload_path : *body_path);
    // Too many bytes are refused even with --pad, so nothing is ever cut off. Only a shorter input
    // can be accepted, and the hint about --pad is added only for that case.
    if (bytes.size() > size || (bytes.size() < size && !pad))
        throw ToolError("the " + what + " has " + std::to_string(bytes.size()) +
                        " bytes; it needs exactly " + std::to_string(size) +
                        (bytes.size() < size ? " (--pad fills it up with zero bytes)" : ""));
    // Reached with a short input only if --pad was given. A payload of 262000 bytes gets 144 zero
    // bytes. The note is written before the resize because it needs the old size.
    if (bytes.size() < size) {
        notes << out_path << ": the " << what << " has " << bytes.size()
              << " bytes: " << size - bytes.size()
              << " zero bytes were added behind them (--pad)\n";
        bytes.resize(size, 0);
    }
    if (!whole) {
        // Nine placeholder bytes bring the body to IMAGE_SIZE and move its first byte to offset 9,
        // where it stands in the finished file. seal puts the identification block over the
        // placeholders, so their value does not reach the output.
        bytes.insert(bytes.begin(), ID_BLOCK_SIZE, 0);
        notes << out_path << ": the body's " << size
              << " bytes stand behind the identification block unchanged\n";
    }
    return bytes;
}

// Notes are collected while the input is prepared and printed only after write_file has returned,
// so a failed write claims nothing about the output. finish comes after seal_input because that
// function looks up the remaining options.
int run_seal(const Arguments &args) {
    const std::string id = args.required("--id");
    const std::string out = args.required("-o");
    std::ostringstream notes;
    const Bytes payload = seal_input(args, out, notes);
    args.finish(0);
    const SealedFile sealed = seal(payload, id);
    write_file(out, sealed.file);
    // The checksum is summed over the sealed file, its nine identification bytes included, and not
    // over the payload that went in.
    std::cout << out << ": identification \"" << sealed.identification << "\", checksum "
              << checksum_digits(byte_sum(sealed.file)) << "\n"
              << notes.str();
    // Only for a whole payload, where real bytes were lost. `payload` is not changed by seal, so
    // it still holds the nine bytes that the file no longer has.
    if (args.option("--payload"))
        std::cout << out << ": the payload's bytes 0 to 8, \""
                  << printable(payload.data(), ID_BLOCK_SIZE)
                  << "\", were replaced by the identification block \""
                  << printable(sealed.file.data(), ID_BLOCK_SIZE)
                  << "\" (the file's first nine bytes are both; --body takes the 262135 bytes "
                     "behind them alone)\n";
    // Also true for a four-character ID, because the written identification then has one character
    // more than the given one.
    if (sealed.identification != id)
        std::cout << out << ": the fifth identification byte was chosen to make the checksum "
                  << "come out\n";
    return EXIT_OK;
}

int run_sample(const Arguments &args) {
    const std::string out = args.required("-o");
    args.finish(0);
    write_file(out, sample_payload());
    return EXIT_OK;
}

// What segments and image build from: --payload and --id, both checked,
// once the command's other options have been taken.
struct BuildInput {
    // Kept beside the bytes because segment_source names this path in the modules it makes.
    std::string payload_path;
    std::string id;
    Bytes payload;
};

BuildInput build_input(const Arguments &args) {
    // Braced initialisers are evaluated left to right, so when both options are missing, --payload
    // is the one reported.
    BuildInput input{args.required("--payload"), args.required("--id"), {}};
    // This is why callers fetch their own option first: --out-dir or -o looked up after this call
    // would already have been rejected as unknown.
    args.finish(0);
    input.payload = read_payload(input.payload_path);
    require_identification(input.id);
    return input;
}

int run_segments(const Arguments &args) {
    const std::string dir = args.required("--out-dir");
    const BuildInput input = build_input(args);
    // Banks count from 0 and file names from 1, so bank 0 goes to SEG1.cpp and bank 6 to SEG7.cpp.
    // The files are written one at a time; a failure at one leaves the earlier ones in the
    // directory.
    for (int bank = 0; bank < BANKS; ++bank) {
        const std::string source =
            segment_source(bank, input.payload, input.id, input.payload_path);
        write_file(dir + "/SEG" + std::to_string(bank + 1) + ".cpp",
                   Bytes(source.begin(), source.end()));
    }
    return EXIT_OK;
}

int run_image(const Arguments &args) {
    // Must come before build_input, which rejects options that have not been looked up.
    const std::string out = args.required("-o");
    const BuildInput input = build_input(args);
    write_file(out, raw_image(input.payload, input.id));
    return EXIT_OK;
}

int run_append(const Arguments &args) {
    const std::string &load_module = args.positional(0, "LOAD_MODULE");
    const std::string &raw = args.positional(1, "RAW_IMAGE");
    const std::string out = args.required("-o");
    args.finish(2);
    // Both inputs are read into memory before write_file is called, because a call's arguments are
    // evaluated first.
    write_file(out, append_image(read_file(load_module), read_file(raw)));
    return EXIT_OK;
}

int run_embed(const Arguments &args) {
    const std::string &firmware = args.positional(0, "FIRMWARE");
    const std::string &program = args.positional(1, "PROGRAM");
    const std::string out = args.required("-o");
    args.finish(2);
    const Bytes made = embed(firmware, read_file(firmware), program, read_file(program));
    write_file(out, made);
    // The program stays as runnable as the one it was made from.
    std::error_code error;
    std::filesystem::permissions(out, std::filesystem::status(program).permissions(), error);
    std::cout << judge(out, made, {Container::executable, ""}).text;
    return EXIT_OK;
}

// The folder `path` would be written into exists and takes files: one line
// before any work, rather than the failure of a program run late.
void require_writable_folder(const std::string &path) {
    const std::filesystem::path folder =
        std::filesystem::absolute(std::filesystem::path(path)).parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        throw FileError(path + ": cannot create: no folder " + folder.string());
    if (::access(folder.c_str(), W_OK) != 0)
        throw FileError(path + ": cannot create: " + folder.string() + ": " + std::strerror(errno));
}

int run_bootimage(const Arguments &args) {
    const std::string &firmware_path = args.positional(0, "FIRMWARE");
    const auto position_word = args.option("-p");
    const std::string iso = args.required("-o");
    const auto kernel_option = args.option("--kernel");
    args.finish(1);
    std::optional<int> position;
    if (position_word) {
        if (position_word->size() != 1 || (*position_word)[0] < '0' || (*position_word)[0] > '3')
            throw ToolError("-p takes a drive position 0 to 3, not " + *position_word);
        position = (*position_word)[0] - '0';
    }
    const std::string kernel = kernel_option ? *kernel_option : default_kernel_path();
    if (kernel.empty())
        throw FileError("no bare-metal utility beside this tool's build: build it with cmake "
                        "--workflow --preset pc, or name its cdrwflash.elf with --kernel");

    const Bytes firmware = read_file(firmware_path);
    const Report report =
        describe(firmware_path, firmware,
                 {Container::firmware_file, "the boot menu names it on the command line"});
    const auto refusals =
        boot_image_refusals(view_image_as(firmware, Container::firmware_file), position);
    if (!refusals.empty()) {
        std::cerr << report.text;
        for (const std::string &refusal : refusals)
            std::cerr << firmware_path << ": refused: " << refusal << "\n";
        return EXIT_FINDINGS;
    }
    for (const std::string &refusal : kernel_refusals(read_file(kernel))) {
        std::cerr << kernel << ": refused as the bare-metal utility: " << refusal << "\n";
        return EXIT_FINDINGS;
    }
    require_writable_folder(iso);
    // The ISO's utility carries the firmware as its own image, so that its
    // second menu entry sends it too rather than the build's sample.
    const TempFolder work("cdrwfw-kernel");
    const std::string embedded = (work / "cdrwflash.elf").string();
    write_file(embedded, embed(firmware_path, firmware, kernel, read_file(kernel)));
    std::cout << report.text;

    const std::string title = std::filesystem::path(firmware_path).filename().string();
    std::string shown;
    for (const char c : title)
        shown += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'
                     ? c
                     : '_';
    make_boot_image(embedded, firmware_path, boot_menu(shown, position), iso);
    std::cout << iso << ": boots the utility from " << kernel << "; default entry: " << shown
              << (position ? " at drive position " + std::to_string(*position)
                           : std::string(" with detection"))
              << "; second entry: detection with the built-in image\n";
    return EXIT_OK;
}

struct Command {
    int (*run)(const Arguments &);
    std::vector<cdrw_options::KnownOption> options;
};

const std::map<std::string, Command> &commands() {
    static const std::map<std::string, Command> table = {
        {"info", {run_info, {{"--as", true}}}},
        {"check",
         {run_check,
          {{"--as", true}, {"--payload", true}, {"--id", true}, {"--delete-on-failure", true}}}},
        {"seal",
         {run_seal,
          {{"--payload", true}, {"--body", true}, {"--id", true}, {"-o", true}, {"--pad", false}}}},
        {"bootimage", {run_bootimage, {{"-p", true}, {"-o", true}, {"--kernel", true}}}},
        {"sample", {run_sample, {{"-o", true}}}},
        {"segments", {run_segments, {{"--payload", true}, {"--id", true}, {"--out-dir", true}}}},
        {"image", {run_image, {{"--payload", true}, {"--id", true}, {"-o", true}}}},
        {"append", {run_append, {{"-o", true}}}},
        {"embed", {run_embed, {{"-o", true}}}},
    };
    return table;
}

} // namespace

int main(int argc, char **argv) {
    const std::string first = argc < 2 ? "" : argv[1];
    if (argc < 2 || first == "help" || cdrw_options::is_help_word(first)) {
        show_help(argc < 2 ? std::cerr : std::cout);
        return argc < 2 ? EXIT_USAGE : EXIT_OK;
    }
    if (first == "--version") {
        std::cout << VERSION_TEXT << "\n" << std::flush;
        return std::cout ? EXIT_OK : EXIT_FINDINGS;
    }
    if (first.size() > 1 && first[0] == '-') {
        std::cerr << "cdrwfw: unrecognized option '" << first << "'; cdrwfw --help lists the "
                  << "commands\n";
        return EXIT_USAGE;
    }
    const auto command = commands().find(first);
    if (command == commands().end()) {
        std::cerr << "cdrwfw: unknown command " << first << "; cdrwfw help lists them\n";
        return EXIT_USAGE;
    }
    try {
        const Arguments args(std::vector<std::string>(argv + 2, argv + argc),
                             command->second.options);
        if (args.help()) {
            show_command_help(first);
            return EXIT_OK;
        }
        return command->second.run(args);
    } catch (const cdrw_options::UsageError &error) {
        std::cerr << "cdrwfw " << first << ": " << error.what() << "\n";
        return EXIT_USAGE;
    } catch (const FileError &error) {
        std::cerr << "cdrwfw " << first << ": " << error.what() << "\n";
        return EXIT_FINDINGS;
    } catch (const ToolError &error) {
        std::cerr << "cdrwfw " << first << ": " << error.what() << "\n";
        return EXIT_USAGE;
    }
}
