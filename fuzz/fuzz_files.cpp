// Fuzz target: the image file. Arbitrary executables and firmware files,
// marker blocks near chunk boundaries and several in one chunk, truncated
// files, and files that deliver fewer bytes than their length, behind a
// sound drive; the bank search is compared with the reference, and the
// promises are checked after every run.
#include "fuzz/harness/file_edits.h"
#include "fuzz/harness/fixtures.h"
#include "fuzz/harness/image_oracle.h"
#include "fuzz/harness/run.h"

#include "image/container.h"
#include "image_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Script script(data, size);
    const unsigned mode = script.byte() % 3; // own executable, named file, port mode
    const unsigned base = script.byte() % 4;
    std::vector<uint8_t> bytes;
    switch (base) {
    case 0:
        bytes = fuzz::executable_file();
        break;
    case 1:
        bytes = fuzz::sealed_firmware_file(mode == 2 ? "    "
                                                       "x"
                                                     : "AB2C ");
        break;
    case 2:
        break;
    default: { // the rest of the input, repeated up to a length
        const size_t length = script.word() * 8u;
        for (size_t i = 0; i < length && size > 0; ++i)
            bytes.push_back(data[(script.used() + i) % size]);
        break;
    }
    }

    fuzz::MemFile file;
    const unsigned lies = script.byte();
    if (lies & 0x01)
        file.reported_length = script.word() | static_cast<int64_t>(script.byte()) << 16;
    if (lies & 0x02)
        file.read_cap = script.word();
    if (lies & 0x04)
        file.deliver_total = script.word() | static_cast<int64_t>(script.byte()) << 16;
    if (lies & 0x08)
        file.failing_read = script.byte() % 12 + 1;
    if (lies & 0x10)
        file.failing_seek = script.byte() % 12 + 1;
    const unsigned edits = script.byte() % 8;
    for (unsigned n = edits; n > 0; --n)
        fuzz::edit_file(bytes, script);
    file.bytes = std::move(bytes);

    fuzz::RunSetup setup;
    setup.machine.positions = {}; // the sound drive at position 1 below, the rest empty
    setup.hostile[1] = true;
    std::string path = fuzz::kProgramPath;
    if (mode == 1)
        setup.args.push_back(path = fuzz::kFirmwareFile);
    if (mode == 2) {
        setup.args.push_back("1");
        setup.args.push_back(path = fuzz::kFirmwareFile);
    }
    setup.files.add(path, file);

    // Discovery leaves the drive's INQUIRY data in the buffer the search reads into.
    std::vector<uint8_t> buffer;
    if (mode == 0)
        buffer = fuzz::discovery_buffer();
    const fuzz::OracleResult oracle = fuzz::predict_download(setup.files, path, mode == 0, buffer);
    setup.image = oracle.facts;
    // A sound image in its own container, read as it is: the upgrade succeeds.
    if (lies == 0 && edits == 0 && (mode == 0 ? base == 0 : base == 1))
        setup.expect_upgrades = 1;

    fuzz::Script sound_drive;
    fuzz::run_utility(setup, sound_drive);

    if (mode == 0 && !oracle.search_failed) {
        for (int bank = 0; bank < 7; ++bank) {
            if (cdrw::data_address[bank] != oracle.data_address[static_cast<size_t>(bank)])
                fuzz::broken_promise(
                    4, "bank " + std::to_string(bank) + " found at " +
                           std::to_string(cdrw::data_address[bank]) +
                           ", the reference finds it at " +
                           std::to_string(oracle.data_address[static_cast<size_t>(bank)]));
        }
        if (cdrw::AGID_ptr != oracle.agid_ptr)
            fuzz::broken_promise(4, "identification block at " + std::to_string(cdrw::AGID_ptr) +
                                        ", the reference finds it at " +
                                        std::to_string(oracle.agid_ptr));
    }
    return 0;
}
