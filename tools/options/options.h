// The command line of a host program as its users know options: -h and
// --help (and /?, /h, /help, -? as DOS and Windows users type them), --version,
// long options with their value behind them or after "=", and "--" to end
// the options. A word that looks like an option and is none is an error,
// never taken for a file name.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cdrw_options {

struct KnownOption {
    const char *name; // "-o", "--kernel"
    bool takes_value;
};

struct CommandLine {
    bool help = false;
    bool version = false;
    // The options given, in order, with their values ("" for a flag).
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;

    // The value of the last one of `name`, if given.
    std::optional<std::string> option(const std::string &name) const;
};

// The words cannot be read: the message is for standard error, and the
// program ends with status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether the word asks for the usage text.
bool is_help_word(const std::string &word);

// Reads the words (without the program's name) against the options the
// program knows. Throws UsageError: "unrecognized option 'WORD'", "option
// 'NAME' requires a value", "option 'NAME' takes no value".
CommandLine read_command_line(const std::vector<std::string> &words,
                              const std::vector<KnownOption> &known);

} // namespace cdrw_options
