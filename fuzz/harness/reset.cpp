// Every mutable global of the logic, named once here. The logic keeps all of
// its state in these; a global added to the logic must be added here too
// (the fuzz_reset_covers_every_global test lists the writable data symbols of the
// logic objects and fails for one that is not named below).
#include "fuzz/harness/reset.h"

#include "atapi/catalogue.h"
#include "atapi/transport.h"
#include "atapi/upgrade_signature.h"
#include "control/progress.h"
#include "control/sequence.h"
#include "control/startup.h"
#include "discovery/discovery.h"
#include "ide/irq.h"
#include "ide/taskfile.h"
#include "image/container.h"
#include "image/transfer.h"

#include <cstring>
#include <type_traits>

namespace fuzz {

namespace {

template <typename T> void zero(T &object) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memset(&object, 0, sizeof object);
}

// Bytes 6 to 10 are what every transfer rewrites; the rest is the template.
void reset_upgrade_page() {
    const uint8_t initial[12] = {0x55,
                                 0x00,
                                 cdrw::UPGRADE_SIGNATURE[0],
                                 cdrw::UPGRADE_SIGNATURE[1],
                                 cdrw::UPGRADE_SIGNATURE[2],
                                 cdrw::UPGRADE_SIGNATURE[3],
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x00};
    std::memcpy(cdrw::UPGRADE_PAGE, initial, sizeof initial);
}

} // namespace

void reset_logic_globals() {
    using namespace cdrw;
    // control/startup.cpp
    zero(initfile);
    zero(samefile);
    zero(portknown);
    zero(rfd);
    zero(filesize);
    zero(memsize);
    zero(CHKSUM);
    zero(AGID);
    // control/sequence.cpp (zov_cdrom_label is never written)
    zero(total_drives_found);
    zero(upgrade_drives);
    zero(driveid);
    zero(readsize);
    zero(transfersize);
    // control/progress.cpp
    zero(xpos);
    zero(ypos);
    zero(nextstep);
    // ide/taskfile.cpp
    zero(drive_sel);
    zero(ide_data_reg);
    zero(ide_error);
    zero(int_reason_reg);
    zero(ide_byte_cnt);
    zero(ide_byte_cnt_hi);
    zero(ide_drv_sel);
    zero(ide_status);
    zero(ide_alt_7);
    zero(ide_io_buffer);
    zero(now_time);
    zero(time_out);
    // ide/irq.cpp
    zero(org_master_mask);
    zero(org_slave_mask);
    cdrom_int = 0;
    cdrom_int_flag = 0;
    zero(primary_irq_trapped);
    zero(secondary_irq_trapped);
    save_1st_irq = nullptr;
    save_2nd_irq = nullptr;
    // atapi/transport.cpp
    zero(com);
    zero(cur_io_type);
    zero(byte_count_save);
    zero(receive_mem);
    zero(errorcode);
    // atapi/catalogue.cpp (new_cmd_no is never written)
    zero(com_name);
    // discovery/discovery.cpp
    zero(found_drive);
    // image/container.cpp
    zero(data_address);
    zero(AGID_ptr);
    // image/transfer.cpp
    reset_upgrade_page();
}

} // namespace fuzz
