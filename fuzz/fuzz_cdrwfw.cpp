// Fuzz target: the files cdrwfw reads. A file made from the input (the
// utility's executable with its image, a sealed firmware file, nothing, or
// input bytes; then edits as the files target makes them) goes through what
// the tool reads a firmware file or a program with: info in each reading,
// check with and without the expected image, the boot image's refusals of a
// firmware file and of a kernel. None may crash or hang, and check must
// agree with the utility's own bank search (promise 11): the tool's model of
// the search finds what cdrw::FindEntryPoint finds, and check names no bank
// search fault exactly when the utility finds the seven banks where the
// layout has them.
#include "fuzz/harness/bank_search.h"
#include "fuzz/harness/file_edits.h"
#include "fuzz/harness/fixtures.h"
#include "fuzz/harness/promises.h"

#include "bootimage.h"
#include "report.h"

#include <string>

namespace {

constexpr int kPromise = 11;
constexpr const char *kName = "FILE";

std::string addresses(const std::array<uint32_t, 7> &banks, int found) {
    std::string text;
    for (int bank = 0; bank < found; ++bank)
        text += " " + std::to_string(banks[static_cast<size_t>(bank)]);
    return text;
}

void compare_searches(const fuzz::UtilitySearch &utility, const cdrwfw::SearchResult &tool) {
    std::array<uint32_t, 7> modelled{};
    std::copy(tool.data_address.begin(), tool.data_address.end(), modelled.begin());
    const bool same =
        utility.read_error == tool.read_error &&
        (utility.read_error ||
         (utility.banks_found == tool.banks_found && utility.data_address == modelled &&
          (utility.banks_found == 0 || utility.agid_ptr == tool.agid_ptr)));
    if (!same)
        fuzz::broken_promise(kPromise,
                             "the utility's bank search: read error " +
                                 std::to_string(utility.read_error) + ", banks at" +
                                 addresses(utility.data_address, utility.banks_found) +
                                 ", identification at " + std::to_string(utility.agid_ptr) +
                                 "; cdrwfw's: read error " + std::to_string(tool.read_error) +
                                 ", banks at" + addresses(modelled, tool.banks_found) +
                                 ", identification at " + std::to_string(tool.agid_ptr));
}

// The utility finds the seven banks behind the marker blocks where the
// layout has them.
bool search_finds_the_layout(const fuzz::UtilitySearch &utility, const cdrwfw::Layout &layout) {
    if (utility.read_error || utility.banks_found != cdrwfw::BANKS ||
        layout.markers.size() != static_cast<size_t>(cdrwfw::BANKS))
        return false;
    for (size_t bank = 0; bank < layout.markers.size(); ++bank)
        if (utility.data_address[bank] != layout.markers[bank] + cdrwfw::MARKER_BLOCK_SIZE)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Script script(data, size);
    std::vector<uint8_t> file;
    // The bases, made once.
    static const std::vector<uint8_t> executable = fuzz::executable_file();
    static const std::vector<uint8_t> firmware = fuzz::sealed_firmware_file("AB2C ");
    static const std::vector<uint8_t> port_firmware = fuzz::sealed_firmware_file("    x");
    switch (script.byte() % 4) {
    case 0:
        file = executable;
        break;
    case 1:
        file = script.byte() & 1 ? port_firmware : firmware;
        break;
    case 2:
        break;
    default: { // the rest of the input, repeated up to a length
        const size_t length = script.word() * 8u;
        for (size_t i = 0; i < length; ++i)
            file.push_back(data[(script.used() + i) % size]);
        break;
    }
    }
    for (unsigned edits = script.byte() % 8; edits > 0; --edits)
        fuzz::edit_file(file, script);

    // info: as detected, and as either container.
    cdrwfw::describe(kName, file, cdrwfw::detect_reading(file));
    cdrwfw::describe(kName, file, {cdrwfw::Container::executable, "--as exe"});
    cdrwfw::describe(kName, file, {cdrwfw::Container::firmware_file, "--as file"});
    // bootimage: the firmware file in either mode, the file as its kernel.
    const cdrwfw::ImageView as_firmware =
        cdrwfw::view_image_as(file, cdrwfw::Container::firmware_file);
    cdrwfw::boot_image_refusals(as_firmware, std::nullopt);
    cdrwfw::boot_image_refusals(as_firmware, 0);
    cdrwfw::kernel_refusals(file);
    // check: as the build runs it, and with the image the executable carries.
    const cdrwfw::Report checked = cdrwfw::check(kName, file, std::nullopt);
    static const cdrwfw::ExpectedImage carried{fuzz::sound_image(), "AB2C "};
    cdrwfw::check(kName, file, carried);

    const fuzz::UtilitySearch utility = fuzz::utility_bank_search(file);
    compare_searches(utility, cdrwfw::find_entry_point(file));
    const bool search_fault_named = checked.text.find(": bank search: ") != std::string::npos;
    if (search_fault_named == search_finds_the_layout(utility, cdrwfw::check_layout(file, {})))
        fuzz::broken_promise(kPromise, std::string("the utility's bank search ") +
                                           (search_fault_named ? "finds" : "does not find") +
                                           " the seven banks where the layout has them; "
                                           "check says:\n" +
                                           checked.text);
    return 0;
}
