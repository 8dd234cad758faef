// cdrwfw: inspects, checks and makes firmware images for cdrwflash.
#include "image_builder.h"
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>

namespace {

using namespace cdrwfw;

constexpr int EXIT_OK = 0;
constexpr int EXIT_FINDINGS = 1; // a check failed
constexpr int EXIT_ERROR = 2;    // bad command line or file

const char *const HELP =
    R"(Usage: cdrwfw COMMAND ...

  info FILE
      What cdrwflash would find in FILE. A file with the marker text and a
      zero byte is read as the utility's own executable: the bank search's
      marker blocks and bank offsets, the identification block, the stored
      and the computed checksum, and every layout rule broken. Any other file
      is an external firmware file: the identification block is its first
      nine bytes, the image its first 262144 bytes (missing bytes zero).
      Exit status 0 once the file is read, whatever it holds.

  check FILE [--payload PAYLOAD --id ID] [--delete-on-failure yes]
      The build's check of a linked file: the four layout rules, seven banks
      found where the image has them, the stored checksum matching. With
      PAYLOAD and ID, also that the image is exactly the one they make.
      Exit status 1 with one line per finding, each naming the rule; with
      --delete-on-failure yes the file is then deleted.

  seal --payload PAYLOAD --id ID -o OUT
      An external firmware file of 262144 bytes: the four checksum digits
      and the identification ID in bytes 0 to 8, PAYLOAD's bytes 9 to 262143
      behind them (a shorter PAYLOAD padded with zero bytes; PAYLOAD's own
      first nine bytes are replaced). The nine identification bytes count in
      the sum. To make the stored checksum come out, the tool changes one
      byte only: the fifth identification byte (which the utility never
      compares), and only when the one given does not already work; it then
      takes the first printable character from the space on that does and
      says so. ID has 5 characters, or 4 to leave the fifth to the tool.

  sample -o OUT
      The build's sample payload: 262144 deterministic bytes.

  segments --payload PAYLOAD --id ID --out-dir DIR
      The modules SEG1.cpp to SEG7.cpp for the executable: each one marker
      block and one bank in the section cdrw_image, SEG1 also the
      identification block, aligned to 256 bytes. The assembler reads the
      banks from PAYLOAD, so keep it where it is.

  image --payload PAYLOAD --id ID -o OUT
      The raw image: identification block, seven marker blocks each with
      its bank, then the marker text and its zero byte.

  append LOAD_MODULE RAW_IMAGE -o OUT
      LOAD_MODULE padded with zero bytes to a multiple of 256, then
      RAW_IMAGE: an executable whose image lies in its file behind the part
      that is loaded.
)";

// The words of a command: positional ones in order, options by name.
class Arguments {
  public:
    Arguments(int argc, char **argv, int first) {
        for (int i = first; i < argc; ++i) {
            const std::string word = argv[i];
            if (word.size() > 1 && word[0] == '-') {
                if (i + 1 >= argc)
                    throw ToolError("option " + word + " needs a value");
                options_[word] = argv[++i];
            } else {
                positional_.push_back(word);
            }
        }
    }

    const std::string &positional(std::size_t index, const char *what) const {
        if (index >= positional_.size())
            throw ToolError(std::string("missing ") + what);
        return positional_[index];
    }

    std::optional<std::string> option(const std::string &name) const {
        used_.push_back(name);
        const auto found = options_.find(name);
        if (found == options_.end())
            return std::nullopt;
        return found->second;
    }

    std::string required(const std::string &name) const {
        const auto value = option(name);
        if (!value)
            throw ToolError("missing option " + name);
        return *value;
    }

    // Rejects words the command did not ask for.
    void finish(std::size_t positional_count) const {
        if (positional_.size() > positional_count)
            throw ToolError("unexpected argument " + positional_[positional_count]);
        for (const auto &[name, value] : options_)
            if (std::find(used_.begin(), used_.end(), name) == used_.end())
                throw ToolError("unknown option " + name);
    }

  private:
    std::vector<std::string> positional_;
    std::map<std::string, std::string> options_;
    mutable std::vector<std::string> used_;
};

Bytes read_payload(const std::string &path) {
    Bytes payload = read_file(path);
    require_payload(payload, path);
    return payload;
}

int run_info(const Arguments &args) {
    const std::string &path = args.positional(0, "FILE");
    args.finish(1);
    std::cout << describe(path, read_file(path)).text;
    return EXIT_OK;
}

int run_check(const Arguments &args) {
    const std::string &path = args.positional(0, "FILE");
    const auto payload_path = args.option("--payload");
    const auto id = args.option("--id");
    const auto delete_on_failure = args.option("--delete-on-failure");
    args.finish(1);
    if (delete_on_failure && *delete_on_failure != "yes" && *delete_on_failure != "no")
        throw ToolError("--delete-on-failure takes yes or no, not " + *delete_on_failure);
    if (payload_path.has_value() != id.has_value())
        throw ToolError("check: give --payload and --id together");
    std::optional<ExpectedImage> expected;
    if (payload_path) {
        require_identification(*id);
        expected = ExpectedImage{read_payload(*payload_path), *id};
    }
    const Report report = check(path, read_file(path), expected);
    (report.sound ? std::cout : std::cerr) << report.text;
    if (report.sound)
        return EXIT_OK;
    if (delete_on_failure == "yes" && std::remove(path.c_str()) == 0)
        std::cerr << path << ": deleted, so that no build takes it for done\n";
    return EXIT_FINDINGS;
}

int run_seal(const Arguments &args) {
    const std::string payload_path = args.required("--payload");
    const std::string id = args.required("--id");
    const std::string out = args.required("-o");
    args.finish(0);
    const SealedFile sealed = seal(read_file(payload_path), id);
    write_file(out, sealed.file);
    std::cout << out << ": identification \"" << sealed.identification << "\", checksum "
              << checksum_digits(byte_sum(sealed.file)) << "\n";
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

int run_segments(const Arguments &args) {
    const std::string payload_path = args.required("--payload");
    const std::string id = args.required("--id");
    const std::string dir = args.required("--out-dir");
    args.finish(0);
    const Bytes payload = read_payload(payload_path);
    require_identification(id);
    for (int bank = 0; bank < BANKS; ++bank) {
        const std::string source = segment_source(bank, payload, id, payload_path);
        write_file(dir + "/SEG" + std::to_string(bank + 1) + ".cpp",
                   Bytes(source.begin(), source.end()));
    }
    return EXIT_OK;
}

int run_image(const Arguments &args) {
    const std::string payload_path = args.required("--payload");
    const std::string id = args.required("--id");
    const std::string out = args.required("-o");
    args.finish(0);
    const Bytes payload = read_payload(payload_path);
    require_identification(id);
    write_file(out, raw_image(payload, id));
    return EXIT_OK;
}

int run_append(const Arguments &args) {
    const std::string &load_module = args.positional(0, "LOAD_MODULE");
    const std::string &raw = args.positional(1, "RAW_IMAGE");
    const std::string out = args.required("-o");
    args.finish(2);
    write_file(out, append_image(read_file(load_module), read_file(raw)));
    return EXIT_OK;
}

} // namespace

int main(int argc, char **argv) {
    const std::map<std::string, int (*)(const Arguments &)> commands = {
        {"info", run_info},     {"check", run_check},       {"seal", run_seal},
        {"sample", run_sample}, {"segments", run_segments}, {"image", run_image},
        {"append", run_append}};
    if (argc < 2 || std::string(argv[1]) == "help" || std::string(argv[1]) == "--help") {
        std::cout << HELP;
        return argc < 2 ? EXIT_ERROR : EXIT_OK;
    }
    const auto command = commands.find(argv[1]);
    if (command == commands.end()) {
        std::cerr << "cdrwfw: unknown command " << argv[1] << "; cdrwfw help lists them\n";
        return EXIT_ERROR;
    }
    try {
        return command->second(Arguments(argc, argv, 2));
    } catch (const ToolError &error) {
        std::cerr << "cdrwfw " << argv[1] << ": " << error.what() << "\n";
        return EXIT_ERROR;
    }
}
