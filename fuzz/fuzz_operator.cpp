// Fuzz target: the operator. The input is a command line (its first line,
// words split at blanks) and the answers to the dialogue (the rest), on a
// machine with up to three sound drives, one of them of another identity;
// the promises are checked after every run.
#include "fuzz/harness/fixtures.h"
#include "fuzz/harness/image_oracle.h"
#include "fuzz/harness/run.h"

#include <array>
#include <map>
#include <sstream>
#include <utility>

namespace {

const std::array<const char *, 5> kFileNames = {fuzz::kProgramPath, "FW.BIN", "PORT.BIN",
                                                "SHORT.BIN", "BAD.BIN"};

// The files every run finds, made once.
const fuzz::MemFileSystem &machine_files() {
    static const fuzz::MemFileSystem files = [] {
        fuzz::MemFileSystem made;
        made.add(kFileNames[0], fuzz::MemFile{fuzz::executable_file()});
        made.add(kFileNames[1], fuzz::MemFile{fuzz::sealed_firmware_file("AB2C ")});
        made.add(kFileNames[2], fuzz::MemFile{fuzz::sealed_firmware_file("    x")});
        made.add(kFileNames[3], fuzz::MemFile{fuzz::sealed_firmware_file("ab2c ", 100000)});
        made.add(kFileNames[4], fuzz::MemFile{fuzz::executable_file("FFFF")});
        return made;
    }();
    return files;
}

// What the oracle says of the file a command line names, worked out once for
// each file and container; every name that is no file fails alike. The
// utility sees a word only up to its first zero byte.
const fuzz::ImageFacts &facts_for(const std::string &word, bool own) {
    static std::map<std::pair<std::string, bool>, fuzz::ImageFacts> known;
    const std::string path = word.c_str();
    std::string name;
    for (const char *file : kFileNames)
        if (path == file)
            name = path;
    const auto key = std::make_pair(name, own);
    auto it = known.find(key);
    if (it == known.end())
        it = known
                 .emplace(key, fuzz::predict_download(machine_files(), name.empty() ? path : name,
                                                      own, fuzz::discovery_buffer())
                                   .facts)
                 .first;
    return it->second;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const size_t line_end = text.find('\n');
    const std::string line = text.substr(0, line_end);

    fuzz::RunSetup setup;
    setup.machine.positions = {};
    switch (data[0] % 4) {
    case 1: // two listed drives
        setup.hostile[1] = setup.hostile[2] = true;
        break;
    case 2: // three, the middle one of another identity
        setup.hostile[0] = setup.hostile[2] = setup.hostile[3] = true;
        setup.identities[2].vendor = "OTHER   ";
        setup.identities[3].revision = "AB3C";
        break;
    case 3: // none
        break;
    default:
        setup.hostile[1] = true;
        break;
    }
    std::istringstream words(line);
    for (std::string word; words >> word;)
        setup.args.push_back(word);
    setup.answers = line_end == std::string::npos ? "" : text.substr(line_end + 1);

    setup.files = machine_files();

    const size_t argc = setup.args.size();
    const std::string path = argc == 1   ? setup.args[0]
                             : argc == 2 ? setup.args[1]
                             : argc == 3 ? setup.args[2]
                                         : "";
    setup.image = facts_for(path, argc == 1);
    // One listed drive and a sound image for it: no question is asked, and
    // the upgrade must succeed whatever the answers.
    const bool one_drive = data[0] % 4 == 0;
    const bool sound_file = (argc == 1) ||
                            (argc == 2 && (path == "FW.BIN" || path == "SHORT.BIN")) ||
                            (argc == 3 && setup.args[1] == "1" && path == "PORT.BIN");
    if (one_drive && sound_file)
        setup.expect_upgrades = 1;

    fuzz::Script sound_drives;
    fuzz::run_utility(setup, sound_drives);
    return 0;
}
