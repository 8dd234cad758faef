#include "options.h"

#include <algorithm>

namespace cdrw_options {

namespace {

const KnownOption *find_option(const std::vector<KnownOption> &known, const std::string &name) {
    const auto found = std::find_if(known.begin(), known.end(), [&name](const KnownOption &option) {
        return name == option.name;
    });
    return found == known.end() ? nullptr : &*found;
}

// "-" alone names standard input or a file, as everywhere.
bool looks_like_option(const std::string &word) {
    return word.size() > 1 && word[0] == '-';
}

} // namespace

std::optional<std::string> CommandLine::option(const std::string &name) const {
    for (auto given = options.rbegin(); given != options.rend(); ++given)
        if (given->first == name)
            return given->second;
    return std::nullopt;
}

bool is_help_word(const std::string &word) {
    return word == "-h" || word == "--help" || word == "/?" || word == "/h" || word == "/help" ||
           word == "-?";
}

CommandLine read_command_line(const std::vector<std::string> &words,
                              const std::vector<KnownOption> &known) {
    CommandLine line;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word == "--") {
            line.operands.insert(line.operands.end(), words.begin() + static_cast<long>(i) + 1,
                                 words.end());
            break;
        }
        if (is_help_word(word)) {
            line.help = true;
            continue;
        }
        if (word == "--version") {
            line.version = true;
            continue;
        }
        if (!looks_like_option(word)) {
            line.operands.push_back(word);
            continue;
        }
        const std::size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
        const std::string name = word.substr(0, equals);
        const KnownOption *option = find_option(known, name);
        if (option == nullptr)
            throw UsageError("unrecognized option '" + name + "'");
        if (!option->takes_value) {
            if (equals != std::string::npos)
                throw UsageError("option '" + name + "' takes no value");
            line.options.emplace_back(name, "");
        } else if (equals != std::string::npos) {
            line.options.emplace_back(name, word.substr(equals + 1));
        } else if (i + 1 < words.size()) {
            line.options.emplace_back(name, words[++i]);
        } else {
            throw UsageError("option '" + name + "' requires a value");
        }
    }
    return line;
}

} // namespace cdrw_options
