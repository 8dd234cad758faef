// The skeleton of a pass-through program, the same for every carrier: its
// command line (the option table, the help, --version, port mode's drive),
// the program's own path and the firmware file's, whatever their length,
// and the end of the run with the status its steps left.
#include "control/sequence.h"
#include "control/startup.h"
#include "ports/common/options.h"
#include "ports/hosted/process.h"
#include "ports/hosted/terminal_console.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/dry_run.h"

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

// The command line's options, one row each; the row's index is its choice.
// A row without help is reserved: its name is no file name, but it is not
// offered yet.
enum Choice : unsigned { HELP, VERSION, YES, DRY_RUN, SAVE, LIST, LOG, VERBOSE, CHOICES };
constexpr options::Option OPTIONS[CHOICES] = {
    {"help", 'h', nullptr, "show this help and end", {"-?", "/?", "/h", "/help"}},
    {"version", 0, nullptr, "show the program's version and end", {}},
    {"yes", 'y', nullptr, "answer yes to the question before the first bank", {}},
    {"dry-run", 0, nullptr, "the whole upgrade on a copy of the drive: it gets only INQUIRY", {}},
    {"save", 0, "FILE", "with --dry-run: keep the copy as a machine file for cdrwflash", {}},
    {"list", 0, nullptr, nullptr, {}},
    {"log", 0, "FILE", nullptr, {}},
    {nullptr, 'v', nullptr, nullptr, {}},
};
constexpr const char *DRY_RUN_CONTINUED = "and MODE SENSE";
constexpr unsigned HELP_COLUMN = 26;
constexpr unsigned HELP_ROW_SIZE = 160;

struct CommandLine {
    bool given[CHOICES] = {};
    std::string save;
    std::vector<char *> operands;
};

// A command line that does not fit: said on standard error, status 2.
[[noreturn]] void usage_error(const Program &program, const std::string &what) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program.name,
                 what.c_str(), program.name);
    std::fflush(stderr);
    std::exit(exit_status::USAGE);
}

CommandLine read_command_line(const Program &program, int argc, char *argv[]) {
    CommandLine line;
    options::Reader reader(argc, argv, OPTIONS, CHOICES);
    options::Step step;
    while (reader.next(step)) {
        const std::string word = step.word;
        switch (step.kind) {
        case options::Kind::operand:
            line.operands.push_back(const_cast<char *>(step.word));
            continue;
        case options::Kind::unknown:
            usage_error(program, "unrecognized option '" + word + "'");
        case options::Kind::missing_value:
            usage_error(program, "option '" + word + "' requires an argument");
        case options::Kind::unexpected_value:
            usage_error(program, "option '" + word + "' doesn't allow an argument");
        case options::Kind::option:
            break;
        }
        const unsigned choice = static_cast<unsigned>(step.option - OPTIONS);
        if (step.option->help == nullptr)
            usage_error(program, "option '" + word + "' is not in this build");
        line.given[choice] = true;
        if (choice == SAVE) {
            if (step.value[0] == '\0')
                usage_error(program, "option '--save' requires a file name");
            line.save = step.value;
        }
    }
    if (line.given[SAVE] && !line.given[DRY_RUN])
        usage_error(program, "option '--save' needs --dry-run");
    return line;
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
    platform::printf("\nOptions (-- ends them):\n");
    char row[HELP_ROW_SIZE];
    for (const options::Option &option : OPTIONS) {
        if (option.help == nullptr)
            continue;
        options::help_row(option, HELP_COLUMN, row, sizeof row);
        platform::printf("%s\n", row);
        if (&option == &OPTIONS[DRY_RUN])
            platform::printf("%*s%s\n", static_cast<int>(HELP_COLUMN), "", DRY_RUN_CONTINUED);
    }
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
        platform::exit(exit_status::FILE_FAILED);
    }
    platform::close(handle);
    return name;
}

} // namespace

int run(const Program &program, int argc, char *argv[], int (*start)()) {
    core.program = &program;
    const char *first = argc > 0 ? argv[0] : program.name;
    const CommandLine line = read_command_line(program, argc, argv);
    set_dry_run(line.given[DRY_RUN], line.save, program.name);
    core.assume_yes = line.given[YES];
    const std::vector<char *> &operands = line.operands;
    const size_t count = operands.size();
    const bool drive = count >= 1 && program.names_drive(operands[0]);
    const bool help = line.given[HELP];
    if (!help && !line.given[VERSION]) {
        if (count > 2)
            usage_error(program, "extra operand '" + std::string(operands[2]) + "'");
        if (count == 2 && !drive)
            usage_error(program, "'" + std::string(operands[0]) + "' is no " +
                                     program.usage.argument + " (" + program.usage.argument + ": " +
                                     program.usage.lines[0] + ")");
    }
    // Before anything else, where the program's version needs no console.
    if (line.given[VERSION] && !help && !program.version_on_console)
        return program.show_version();
    if (start != nullptr)
        if (const int failure = start(); failure != 0)
            return failure;
    if (help || line.given[VERSION]) {
        core.ending = exit_status::UPGRADED;
        if (help)
            show_help(program.usage_name != nullptr ? program.usage_name : first, program.usage);
        platform::exit(help ? exit_status::UPGRADED : program.show_version());
    }

    core.own_path = program.own_path(first);
    const bool port_mode = drive && (count == 2 || program.drive_alone);
    if (port_mode) {
        // Before anything else, so that no other check hides the mistake.
        core.ending = exit_status::NO_DRIVE;
        if (!program.take_drive(operands[0]) || !check_named_drive())
            platform::exit(core.ending);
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

namespace platform {

// The console finished, the dry run's closing lines, the drives closed. The
// utility ends every run with 0 (or with its sample's refusal): the status
// is what the run's steps left in core.ending. A run that lost output ends
// with exit_status::FILE_FAILED; an interruption during the run ends it as
// the carrier says.
void exit(int status) {
    using namespace passthrough;
    const bool utility_ended = status == 0;
    // The bank search's read failure of the image inside.
    if (status == BANK_SEARCH_FAILED)
        status = exit_status::FILE_FAILED;
    if (utility_ended)
        status = core.upgraded > 0 && core.ending == exit_status::DECLINED ? exit_status::UPGRADED
                                                                           : core.ending;
    if (utility_ended && status == exit_status::IMAGE_REFUSED && core.banks_begun == 0 &&
        cdrw::filesize < passthrough::IDENTIFICATION_BYTES && cdrw::rfd > 0)
        say("%s holds %u bytes: too few for a firmware image.\n", core.firmware.c_str(),
            static_cast<unsigned>(cdrw::filesize));
    const bool shown = host::console_finish();
    const bool saved = finish_dry_run(core.firmware.c_str());
    if (status == exit_status::UPGRADED && !(shown && saved))
        status = exit_status::FILE_FAILED;
    close_drives();
    std::fflush(stdout);
    const int interruption = pending_interruption.load();
    if (interruption != 0 && core.program)
        status = core.program->status_after(interruption, status);
    if (core.program && core.program->before_exit)
        core.program->before_exit(interruption);
    std::exit(status);
}

} // namespace platform
