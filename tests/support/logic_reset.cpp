// Every writable global of the logic, named once here. A global added to the
// logic must be added here too: the test reset_covers_every_global lists the
// writable data symbols of the logic's objects and fails for one that is not
// named below. The logic of a pass-through program has no IDE link
// (CDRW_RESET_WITHOUT_IDE_LINK): its globals are not there to reset.
#include "tests/support/logic_reset.h"

#include "atapi/catalogue.h"
#include "control/sequence.h"
#include "control/startup.h"
#include "discovery/discovery.h"
#ifndef CDRW_RESET_WITHOUT_IDE_LINK
#include "ide/irq.h"
#include "ide/taskfile.h"
#endif
#include "image/container.h"
#include "image/transfer.h"
#include "shared/globals.h"
#include "shared/progress.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace cdrwtest {

namespace {

struct Region {
    void *object;
    size_t size;
};

template <typename T> constexpr Region region(T &object) {
    static_assert(std::is_trivially_copyable_v<T>);
    return {&object, sizeof object};
}

// Never written, so not kept: banner, zov_cdrom_label. The four globals the
// interrupt handlers share are volatile and kept apart, below.
constexpr Region kRegions[] = {
    // control/startup.cpp
    region(cdrw::initfile),
    region(cdrw::samefile),
    region(cdrw::portknown),
    region(cdrw::CHKSUM),
    region(cdrw::AGID),
    // control/sequence.cpp
    region(cdrw::total_drives_found),
    region(cdrw::upgrade_drives),
    region(cdrw::driveid),
    region(cdrw::readsize),
    region(cdrw::transfersize),
    // shared/progress.cpp
    region(cdrw::xpos),
    region(cdrw::ypos),
    region(cdrw::nextstep),
    // shared/globals.cpp
    region(cdrw::com),
    region(cdrw::cur_io_type),
    region(cdrw::byte_count_save),
    region(cdrw::errorcode),
    region(cdrw::receive_mem),
    region(cdrw::rfd),
    region(cdrw::filesize),
    region(cdrw::memsize),
#ifndef CDRW_RESET_WITHOUT_IDE_LINK
    // ide/taskfile.cpp
    region(cdrw::drive_sel),
    region(cdrw::ide_data_reg),
    region(cdrw::ide_error),
    region(cdrw::int_reason_reg),
    region(cdrw::ide_byte_cnt),
    region(cdrw::ide_byte_cnt_hi),
    region(cdrw::ide_drv_sel),
    region(cdrw::ide_status),
    region(cdrw::ide_alt_7),
    region(cdrw::ide_io_buffer),
    region(cdrw::now_time),
    region(cdrw::time_out),
    // ide/irq.cpp
    region(cdrw::org_master_mask),
    region(cdrw::org_slave_mask),
    region(cdrw::primary_irq_trapped),
    region(cdrw::secondary_irq_trapped),
#endif
    // atapi/catalogue.cpp
    region(cdrw::new_cmd_no),
    region(cdrw::com_name),
    // discovery/discovery.cpp
    region(cdrw::found_drive),
    // image/container.cpp
    region(cdrw::data_address),
    region(cdrw::AGID_ptr),
    // image/transfer.cpp
    region(cdrw::UPGRADE_PAGE),
};

// The globals' bytes as they stand before main: the logic initialises them
// all statically, so nothing of it has run when this is taken.
struct StartState {
    std::vector<std::vector<unsigned char>> bytes;
#ifndef CDRW_RESET_WITHOUT_IDE_LINK
    uint8_t cdrom_int = cdrw::cdrom_int;
    uint8_t cdrom_int_flag = cdrw::cdrom_int_flag;
    platform::isr_t save_1st_irq = cdrw::save_1st_irq;
    platform::isr_t save_2nd_irq = cdrw::save_2nd_irq;
#endif

    StartState() {
        for (const Region &r : kRegions) {
            const auto *first = static_cast<const unsigned char *>(r.object);
            bytes.emplace_back(first, first + r.size);
        }
    }
};

const StartState &start_state() {
    static const StartState state;
    return state;
}

// Taken during static initialisation, before any test or fuzz input runs.
const StartState &taken_before_main = start_state();

} // namespace

void reset_logic_globals() {
    const StartState &start = start_state();
    for (size_t i = 0; i < std::size(kRegions); ++i)
        std::memcpy(kRegions[i].object, start.bytes[i].data(), kRegions[i].size);
#ifndef CDRW_RESET_WITHOUT_IDE_LINK
    // ide/irq.cpp
    cdrw::cdrom_int = start.cdrom_int;
    cdrw::cdrom_int_flag = start.cdrom_int_flag;
    cdrw::save_1st_irq = start.save_1st_irq;
    cdrw::save_2nd_irq = start.save_2nd_irq;
#endif
}

} // namespace cdrwtest
