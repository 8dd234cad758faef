// The emulated CD-RW drive with a fault plan drawn from the input
// (input_plan.h), watched from outside its model for the promises: its
// commands and data words are the drive events of promise 2, and its
// upgrade commands and flash are checked as the hostile drive checks its
// own (promises 4, 6 and 8; see promises.h).
#pragma once

#include "emupc/atapi_cdrw.h"
#include "fuzz/harness/promises.h"
#include "fuzz/harness/script.h"

namespace fuzz {

class PlannedDrive : public emupc::AtapiCdrw {
  public:
    using Links = DriveLinks;

    PlannedDrive(emupc::Clock &clock, Links links, const emupc::CdrwIdentity &identity);

    void command(uint8_t opcode) override;
    uint16_t read_data() override;
    void write_data(uint16_t value) override;
    void read_quiet(uint8_t *bytes, uint32_t words) override;
    void write_quiet(const uint8_t *bytes, uint32_t words) override;
    void soft_reset() override;

  private:
    void on_status_read() override;
    void on_interrupt_changed(bool request) override;
    void after_data(uint32_t words = 1);
    void check_packet(const emupc::Packet &packet) const;
    void check_commit();

    Links links_;
    emupc::CdrwIdentity identity_;
    size_t packets_seen_ = 0;
    size_t blocks_at_packet_ = 0;
    uint64_t programmings_seen_ = 0;
};

} // namespace fuzz
