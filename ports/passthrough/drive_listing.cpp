// The list of --list: the carrier's drives in the system's order, each asked
// for INQUIRY as discovery asks it, and the upgrade's verdict on each: it
// offers a drive it can open that answers INQUIRY as the drive it is for,
// as long as the drive table has room.
#include "ports/passthrough/drive_listing.h"

#include "atapi/catalogue.h"
#include "control/sequence.h"
#include "discovery/discovery.h"
#include "platform/platform.h"
#include "ports/common/screen.h"
#include "ports/passthrough/carrier.h"
#include "ports/passthrough/core.h"
#include "ports/passthrough/scsi.h"
#include "shared/progress.h"

#include <cstring>
#include <string>

namespace passthrough {

namespace {

// Where each drive stands open for its INQUIRY: one at a time.
constexpr unsigned ASKING_POSITION = 0;

// The drive's INQUIRY, as discovery sends it; its identity, or empty with
// the reason in `why`.
std::string identity(std::string &why) {
    core.current_drive = static_cast<int>(ASKING_POSITION);
    const bool answered = cdrw::inquire_drive(ASKING_POSITION, ASKING_POSITION) == 1;
    core.current_drive = -1;
    if (!answered) {
        why = core.failure;
        return "";
    }
    const std::string said = inquiry_identity(cdrw::receive_mem, cdrw::byte_count_save);
    if (said.empty())
        why = "INQUIRY: " + std::to_string(cdrw::byte_count_save) + " bytes, too few for its names";
    return said;
}

// The upgrade's listing rule: the drive's vendor and product begin with
// the label the upgrade is for.
bool bears_the_label(const cdrw::Drives &drive) {
    const char *label = reinterpret_cast<const char *>(cdrw::zov_cdrom_label);
    return std::strncmp(reinterpret_cast<const char *>(drive.model_name), label,
                        std::strlen(label)) == 0;
}

// The reason on the verdict's row where it fits the screen's width, else on
// a row of its own below it.
void say_not_offered(const std::string &why) {
    const std::string verdict = "  not offered: ";
    if (verdict.size() + why.size() < static_cast<size_t>(platform::SCREEN_COLUMNS))
        platform::printf("%s%s\n", verdict.c_str(), why.c_str());
    else
        platform::printf("  not offered:\n    %s\n", why.c_str());
}

} // namespace

bool take_list_option(std::vector<char *> &args) {
    bool asked = false;
    std::vector<char *> kept;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && std::strcmp(args[i], "--list") == 0)
            asked = true;
        else
            kept.push_back(args[i]);
    }
    args = kept;
    return asked;
}

int show_drive_list() {
    const unsigned listed = list_drives();
    unsigned in_table = 0; // the drives discovery would keep, listed or not
    unsigned offered = 0;
    for (unsigned i = 0; i < listed; ++i) {
        std::string why;
        const bool open = open_to_ask(i, ASKING_POSITION, why);
        const Location location = drive_location(i, ASKING_POSITION);
        // The busy indicator, while the drive answers, behind its names.
        platform::printf("%s", location.names.c_str());
        cdrw::ShowStatics(1);
        std::string said;
        if (open) {
            said = identity(why);
            close_drive(ASKING_POSITION);
        } else {
            why = "cannot open it: " + why;
        }
        platform::gotoxy(cdrw::xpos, cdrw::ypos);
        platform::printf("  \n");
        platform::printf("  at %s\n", location.where.c_str());
        if (!said.empty())
            platform::printf("  %s\n", said.c_str());
        // As discovery: a drive beyond the drive table is named, not asked.
        if (why.empty() && in_table == MAX_DRIVES)
            why = "the list holds " + std::to_string(MAX_DRIVES) +
                  " drives; name it on the command line";
        else if (why.empty())
            in_table += 1;
        if (why.empty() && !bears_the_label(cdrw::found_drive[ASKING_POSITION]))
            why = std::string("the upgrade lists only \"") +
                  reinterpret_cast<const char *>(cdrw::zov_cdrom_label) + "\" drives";
        if (why.empty()) {
            offered += 1;
            platform::printf("  offered by the upgrade\n");
        } else {
            say_not_offered(why);
        }
    }
    // The carrier's own lines (the sg module's hint) end without a line end.
    if (platform::wherex() != 1)
        platform::printf("\n");
    if (listed == 0)
        platform::printf("No CD/DVD drive.\n");
    else
        platform::printf("%u CD/DVD drive%s, %u offered by the upgrade.\n", listed,
                         listed == 1 ? "" : "s", offered);
    return LIST_SHOWN_STATUS;
}

} // namespace passthrough
