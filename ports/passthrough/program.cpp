// The skeleton of a pass-through program, the same for every carrier: its
// command line (the dry run's options, --version, the usage, port mode's
// drive), the program's own path, and the end of the run with what an
// interruption makes of it.
#include "control/sequence.h"
#include "control/startup.h"
#include "ports/hosted/process.h"
#include "ports/hosted/terminal_console.h"
#include "ports/passthrough/command_log.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/drive_listing.h"
#include "ports/passthrough/dry_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace passthrough {

namespace {

// The position a drive named on the command line stands at.
constexpr const char *PORT_MODE_POSITION = "0";

bool is_help(const char *argument) {
    return std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "/h") == 0 ||
           std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0;
}

bool is_version(const std::vector<char *> &args) {
    return args.size() == 2 && std::strcmp(args[1], "--version") == 0;
}

[[noreturn]] void show_usage(const char *program, const Usage &usage) {
    platform::printf("Usage:   %s %s[%s] [filename]\n", program, usage.options, usage.argument);
    platform::printf("%-8s => %s\n", usage.argument, usage.lines[0]);
    platform::printf("            %s\n", usage.lines[1]);
    platform::printf("filename => %s\n", usage.file);
    for (const char *line : usage.option_lines)
        if (line != nullptr)
            platform::printf("%s\n", line);
    platform::printf("It talks to real drives: the drive chosen gets the new firmware.\n");
    if (usage.advice != nullptr)
        platform::printf("%s\n", usage.advice);
    platform::exit(0);
}

} // namespace

int run(const Program &program, int argc, char *argv[], int (*start)()) {
    core.program = &program;
    const char *first = argc > 0 ? argv[0] : program.name;
    std::vector<char *> args(argv, argv + argc);
    const bool version_alone = is_version(args);
    const bool options_fit = take_dry_run_options(args, program.name) && take_log_options(args);
    const bool list = take_list_option(args);
    // On the console the dry run's options may stand beside it.
    const bool version =
        program.version_on_console ? options_fit && is_version(args) : version_alone;
    // Before anything else, where the program's version needs no console.
    if (version && !program.version_on_console)
        return program.show_version();
    if (start != nullptr)
        if (const int failure = start(); failure != 0)
            return failure;
    if (options_fit && !open_command_log(program, args))
        platform::exit(LOG_NOT_OPENED_STATUS);
    if (version)
        platform::exit(program.show_version());
    const char *usage_name = program.usage_name != nullptr ? program.usage_name : first;
    const size_t count = args.size();
    const bool drive = count >= 2 && program.names_drive(args[1]);
    if (list && options_fit && count == 1 && !dry_run_requested())
        platform::exit(show_drive_list());
    if (list || !options_fit || count > 3 || (count == 2 && is_help(args[1])) ||
        (count == 3 && !drive))
        show_usage(usage_name, program.usage);

    core.own_path = program.own_path(first);
    std::error_code error;
    const std::string directory = std::filesystem::current_path(error).string();
    std::string name = host::dos_program_path(core.own_path, error ? std::string() : directory);
    std::string position = PORT_MODE_POSITION;
    std::vector<char *> utility_args = {name.data()};
    if (drive && (count == 3 || program.drive_alone)) {
        // Before anything else, so that no other check hides the mistake.
        if (!program.take_drive(args[1]))
            platform::exit(0);
        core.drive_count = 1;
        utility_args.push_back(position.data());
        // Without a file, the image inside: the program names itself.
        utility_args.push_back(count == 3 ? args[2] : name.data());
    } else if (count == 2) {
        utility_args.push_back(args[1]);
    }
    const int utility_count = static_cast<int>(utility_args.size());
    utility_args.push_back(nullptr);
    return cdrw::main(utility_count, utility_args.data());
}

} // namespace passthrough

namespace platform {

// The console finished, the dry run's closing lines, the drives closed; a
// run that would end with 0 but lost output ends with host::OUTPUT_LOST_STATUS.
// A drive gone during the download ends it with exit_status::DRIVE_GONE. An
// interruption that came during the run ends it as the carrier says.
void exit(int status) {
    using namespace passthrough;
    if (status == 0 && core.gone_at_bank >= 0)
        status = exit_status::DRIVE_GONE;
    status = host::exit_status(status, host::console_finish());
    status = host::exit_status(status, finish_dry_run(cdrw::initfile));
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

} // namespace platform
