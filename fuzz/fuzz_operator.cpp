// Fuzz target: the operator. The input is a command line (its first line,
// words split at blanks) and the answers to the dialogue (the rest), on a
// machine with up to three sound drives, one of them of another identity;
// the promises are checked after every run.
#include "fuzz/harness/fixtures.h"
#include "fuzz/harness/image_oracle.h"
#include "fuzz/harness/run.h"

#include <sstream>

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
        setup.identities[2].vendor_product = "OTHER   CD-R/RW         ";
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

    setup.files.add(fuzz::kProgramPath, fuzz::MemFile{fuzz::executable_file()});
    setup.files.add("FW.BIN", fuzz::MemFile{fuzz::sealed_firmware_file("AB2C ")});
    setup.files.add("PORT.BIN", fuzz::MemFile{fuzz::sealed_firmware_file("    x")});
    setup.files.add("SHORT.BIN", fuzz::MemFile{fuzz::sealed_firmware_file("ab2c ", 100000)});
    setup.files.add("BAD.BIN", fuzz::MemFile{fuzz::executable_file("FFFF")});

    const size_t argc = setup.args.size();
    const std::string path = argc == 1   ? setup.args[0]
                             : argc == 2 ? setup.args[1]
                             : argc == 3 ? setup.args[2]
                                         : "";
    setup.image =
        fuzz::predict_download(setup.files, path, argc == 1, fuzz::discovery_buffer()).facts;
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
