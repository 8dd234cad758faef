// The skeleton of a pass-through program, the same for every carrier: its
// command line (the option table, the help, --version, port mode's drive),
// the program's own path and the firmware file's, whatever their length,
// and the end of the run with the status its steps left.
#include "control/sequence.h"
#include "control/startup.h"
#include "ports/hosted/process.h"
#include "ports/hosted/terminal_console.h"
#include "ports/passthrough/command_log.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/drive_listing.h"
#include "ports/passthrough/dry_run.h"
#include "tools/options/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace passthrough {

namespace {

// The identification block at the start of a firmware file: a file
// shorter than it cannot be an image.
constexpr uint32_t IDENTIFICATION_BYTES = 9;

// What the utility ends with when it cannot read the image inside.
constexpr int BANK_SEARCH_FAILED = -1;

// The position a drive named on the command line stands at.
constexpr const char *PORT_MODE_POSITION = "0";

// The command line's options, one row each, in the help's order: the
// words the reader takes, whether a value follows (its name), what the help
// says. A row without help is reserved: its words are never a file name,
// but this build does not offer it yet. -h, --help (-?, /?, /h, /help) and
// --version are the reader's own.
struct OptionRow {
    const char *names[2]; // the short and the long spelling; either may be null
    const char *value;    // the value's name, null for none
    const char *help;
};
enum Choice : unsigned { YES, DRY_RUN, SAVE, LIST, LOG, VERBOSE, CHOICES };
constexpr OptionRow OPTIONS[CHOICES] = {
    {{"-y", "--yes"}, nullptr, "answer yes to the question before the first bank"},
    {{nullptr, "--dry-run"},
     nullptr,
     "rehearse the upgrade on a copy of the drive:\nthe drive gets only INQUIRY and MODE SENSE"},
    {{nullptr, "--save"},
     "FILE",
     "with --dry-run: keep the copy as a machine\nfile to replay with cdrwflash"},
    {{nullptr, "--list"},
     nullptr,
     "list the CD/DVD drives, their INQUIRY and whether\nthey are offered, then end"},
    {{nullptr, "--log"}, "FILE", "keep a log of every command in FILE"},
    {{"-v", nullptr}, nullptr, "the command log on standard error too"},
};
constexpr int HELP_COLUMN = 24;

struct CommandLine {
    bool help = false;
    bool version = false;
    bool given[CHOICES] = {};
    std::string value[CHOICES]; // the last one given, of a row that takes one
    std::vector<std::string> operands;
};

// A command line that does not fit: said on standard error, status 2.
[[noreturn]] void usage_error(const Program &program, const std::string &what) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.name,
                 what.c_str(), program.name);
    std::fflush(stderr);
    std::exit(exit_status::USAGE);
}

CommandLine read_command_line(const Program &program, int argc, char *argv[]) {
    std::vector<cdrw_options::KnownOption> known;
    for (const OptionRow &row : OPTIONS)
        for (const char *name : row.names)
            if (name != nullptr)
                known.push_back({name, row.value != nullptr});
    CommandLine line;
    cdrw_options::CommandLine read;
    try {
        read = cdrw_options::read_command_line(
            std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), known);
    } catch (const cdrw_options::UsageError &error) {
        usage_error(program, error.what());
    }
    line.help = read.help;
    line.version = read.version;
    line.operands = read.operands;
    for (const auto &given : read.options) {
        const std::string &name = given.first;
        const std::string &value = given.second;
        const auto row =
            std::find_if(std::begin(OPTIONS), std::end(OPTIONS), [&](const OptionRow &r) {
                return (r.names[0] != nullptr && name == r.names[0]) ||
                       (r.names[1] != nullptr && name == r.names[1]);
            });
        if (row->help == nullptr)
            usage_error(program, "option '" + name + "' is not in this build");
        line.given[row - OPTIONS] = true;
        line.value[row - OPTIONS] = value;
        if (row->value != nullptr && value.empty())
            usage_error(program, "option '" + name + "' requires a file name");
    }
    if (line.given[SAVE] && !line.given[DRY_RUN])
        usage_error(program, "option '--save' needs --dry-run");
    return line;
}

// One option's row of the help: its spellings, its value, what it does.
void show_option(const char *short_name, const char *long_name, const char *value,
                 const char *help) {
    std::string names = short_name != nullptr ? std::string(short_name) : "  ";
    if (long_name != nullptr)
        names += std::string(short_name != nullptr ? ", " : "  ") + long_name;
    if (value != nullptr)
        names += std::string(" ") + value;
    // A help of two lines: the second under the first.
    std::string text = help;
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += HELP_COLUMN + 4)
        text.insert(at + 1, HELP_COLUMN + 3, ' ');
    platform::printf("  %-*s %s\n", HELP_COLUMN, names.c_str(), text.c_str());
}

void show_help(const char *name, const Usage &usage) {
    platform::printf("Usage:   %s [option]... [%s] [filename]\n", name, usage.argument);
    platform::printf("%-8s => %s\n", usage.argument, usage.lines[0]);
    platform::printf("            %s\n", usage.lines[1]);
    platform::printf("filename => %s\n", usage.file);
    platform::printf("It talks to real drives: the drive chosen gets the new firmware once\n"
                     "the question before the first bank is answered y or yes.\n");
    if (usage.advice != nullptr)
        platform::printf("%s\n", usage.advice);
    platform::printf("\nOptions (anywhere; -- ends them):\n");
    show_option("-h", "--help", nullptr, "this help (also -?, /?, /h, /help), then end");
    show_option(nullptr, "--version", nullptr, "the program's version, then end");
    for (const OptionRow &option : OPTIONS)
        if (option.help != nullptr)
            show_option(option.names[0], option.names[1], option.value, option.help);
    platform::printf("\nExit status:\n");
    for (const exit_status::Row &status : exit_status::TABLE)
        platform::printf("  %-4s %s\n", status.status, status.meaning);
}

// The file as the utility may open it; checked first, so that a file that
// cannot be read is said with its whole name.
std::string hand_over(const Program &program, const std::string &path) {
    const std::string name = program.utility_path ? program.utility_path(path) : path;
    const int handle = platform::open(name.c_str(), platform::OPEN_READ | platform::OPEN_BINARY);
    if (handle < 0) {
        platform::printf("Open file: %s error", path.c_str());
        end_run(exit_status::FILE_FAILED);
    }
    platform::close(handle);
    return name;
}

} // namespace

int run(const Program &program, int argc, char *argv[], int (*start)()) {
    core.program = &program;
    host::name_messages(program.name);
    const char *first = argc > 0 ? argv[0] : program.name;
    const CommandLine line = read_command_line(program, argc, argv);
    set_dry_run(line.given[DRY_RUN], line.value[SAVE], program.name);
    core.assume_yes = line.given[YES];
    const std::vector<std::string> &operands = line.operands;
    const size_t count = operands.size();
    const bool drive = count >= 1 && program.names_drive(operands[0].c_str());
    const bool help = line.help;
    if (!help && !line.version) {
        if (count > 2)
            usage_error(program, "extra operand '" + operands[2] + "'");
        if (count == 2 && !drive)
            usage_error(program, "'" + operands[0] + "' is no " + program.usage.argument + " (" +
                                     program.usage.argument + ": " + program.usage.lines[0] + ")");
    }
    use_command_log(line.value[LOG], line.given[VERBOSE]);
    // Before anything else, where the program's version needs no console.
    if (line.version && !help && !program.version_on_console)
        return program.show_version();
    if (start != nullptr)
        if (const int failure = start(); failure != 0)
            return failure;
    // The log is never one of the files the command line names.
    std::vector<char *> named = {const_cast<char *>(first)};
    for (const std::string &operand : operands)
        named.push_back(const_cast<char *>(operand.c_str()));
    if (!open_command_log(program, named))
        end_run(exit_status::FILE_FAILED);
    if (help || line.version) {
        if (help)
            show_help(program.usage_name != nullptr ? program.usage_name : first, program.usage);
        end_run(help ? exit_status::UPGRADED : program.show_version());
    }
    if (line.given[LIST]) {
        if (count > 0 || line.given[DRY_RUN])
            usage_error(program, "option '--list' takes no drive, no file and no --dry-run");
        end_run(show_drive_list());
    }

    core.own_path = program.own_path(first);
    const bool port_mode = drive && (count == 2 || program.drive_alone);
    if (port_mode) {
        // Before anything else, so that no other check hides the mistake.
        core.ending = exit_status::NO_DRIVE;
        if (!program.take_drive(operands[0].c_str()) || !check_named_drive())
            end_run(core.ending);
        core.drive_count = 1;
    }
    const bool file_named = count == 2 || (count == 1 && !port_mode);
    core.firmware = file_named ? operands[count - 1] : core.own_path;
    core.ending = exit_status::FILE_FAILED;
    std::string file = hand_over(program, core.firmware);
    std::error_code error;
    const std::string directory = std::filesystem::current_path(error).string();
    std::string name = host::dos_program_path(core.own_path, error ? std::string() : directory);
    // The image inside: the program names itself, under the name the
    // utility takes for its own file.
    if (!file_named || static_cast<int>(name.size()) >= cdrw::INITFILE_SIZE)
        name = file_named ? hand_over(program, core.own_path) : file;
    std::string position = PORT_MODE_POSITION;
    std::vector<char *> utility_args = {name.data()};
    if (port_mode) {
        utility_args.push_back(position.data());
        utility_args.push_back(file_named ? file.data() : name.data());
    } else if (file_named) {
        utility_args.push_back(file.data());
    }
    // What ends the run before a drive is found: none found, none offered.
    core.ending = port_mode ? exit_status::IMAGE_REFUSED : exit_status::NO_DRIVE;
    const int utility_count = static_cast<int>(utility_args.size());
    utility_args.push_back(nullptr);
    return cdrw::main(utility_count, utility_args.data());
}

} // namespace passthrough

namespace passthrough {

// The console finished, the dry run's closing lines, the drives closed. A
// run that lost output ends with exit_status::FILE_FAILED; an interruption
// during the run ends it as the carrier says.
void end_run(int status) {
    const bool shown = host::console_finish();
    const bool saved = finish_dry_run(core.firmware.c_str());
    if (status == exit_status::UPGRADED && !(shown && saved))
        status = exit_status::FILE_FAILED;
    close_drives();
    const int interruption = pending_interruption.load();
    close_command_log(status, interruption != 0 ? interruption_name(interruption) : "");
    std::fflush(stdout);
    if (interruption != 0 && core.program)
        status = core.program->status_after(interruption, status);
    if (core.program && core.program->before_exit)
        core.program->before_exit(interruption);
    if (core.end_of_run != nullptr)
        core.end_of_run(status);
    std::exit(status);
}

} // namespace passthrough

namespace platform {

// The utility ends every run with 0, save its own two ends: the status is
// what the run's steps left in core.ending.
void exit(int status) {
    using namespace passthrough;
    if (status == BANK_SEARCH_FAILED) {
        end_run(exit_status::FILE_FAILED);
    } else if (status == cdrw::SAMPLE_REFUSED) {
        end_run(exit_status::IMAGE_REFUSED);
    } else if (status != 0) {
        end_run(status);
    }
    status = core.upgraded > 0 && core.ending == exit_status::DECLINED ? exit_status::UPGRADED
                                                                       : core.ending;
    if (core.gone_at_bank >= 0)
        status = exit_status::DRIVE_GONE;
    if (status == exit_status::IMAGE_REFUSED && core.banks_begun == 0 &&
        cdrw::filesize < passthrough::IDENTIFICATION_BYTES && cdrw::rfd > 0)
        say("%s holds %u bytes: too few for a firmware image.\n", core.firmware.c_str(),
            static_cast<unsigned>(cdrw::filesize));
    end_run(status);
}

} // namespace platform
