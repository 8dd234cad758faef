// Fuzz target: hostile drives behind the whole run (discovery, dispatch,
// transport, the download). The input places the drives, shapes their
// identities, the interrupt controllers' masks and the image, and then
// drives every answer of the drives; the promises are checked after every
// run.
#include "fuzz/harness/fixtures.h"
#include "fuzz/harness/image_oracle.h"
#include "fuzz/harness/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Script script(data, size);
    fuzz::RunSetup setup;
    setup.machine.positions = {};

    unsigned positions = script.byte() & 0x0F;
    if (positions == 0)
        positions = 0x02; // the drive at the primary slave
    for (int p = 0; p < 4; ++p) {
        if (positions & (1u << p)) {
            setup.hostile[static_cast<size_t>(p)] = true;
            setup.identities[static_cast<size_t>(p)] = fuzz::draw_identity(script);
        }
    }
    if (script.choice(2) == 1) {
        setup.machine.master_mask = script.byte();
        setup.machine.slave_mask = script.byte();
    }

    std::string path = fuzz::kProgramPath;
    fuzz::MemFile file;
    bool own = false;
    switch (script.choice(5)) {
    case 1: // an image whose checksum digits are wrong: bank 0xFF must never go
        file.bytes = fuzz::executable_file("0BAD");
        own = true;
        break;
    case 2:
        file.bytes = fuzz::sealed_firmware_file("AB2C ", 100000);
        setup.args.push_back(path = fuzz::kFirmwareFile);
        break;
    case 3: // port mode
        file.bytes = fuzz::sealed_firmware_file("    x");
        setup.args.push_back(std::to_string(script.byte() % 4));
        setup.args.push_back(path = fuzz::kFirmwareFile);
        break;
    case 4:
        file.bytes = fuzz::sealed_firmware_file("AB2C ", 300000);
        setup.args.push_back(path = fuzz::kFirmwareFile);
        break;
    default:
        file.bytes = fuzz::executable_file();
        own = true;
        break;
    }
    setup.files.add(path, file);
    setup.image = fuzz::predict_download(setup.files, path, own, fuzz::discovery_buffer()).facts;
    // The executable's search may see other INQUIRY data: only the sums count.
    setup.image.last_bank_forbidden = false;
    // Every listed drive in turn, then the end of the input.
    setup.answers = "0\n1\n2\n3\n";

    fuzz::run_utility(setup, script);
    return 0;
}
