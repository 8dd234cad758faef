// An ATA fixed disk, as far as a probe for ATAPI devices meets it: it
// aborts DEVICE RESET and PACKET and shows no ATAPI signature.
#pragma once

#include <cstdint>

#include "config.h"
#include "ide_device.h"

namespace emupc {

class AtaDisk : public IdeDevice {
  public:
    AtaDisk(Clock &clock, const DiskConfig &config);

    void command(uint8_t opcode) override;
    void soft_reset() override;

    uint64_t commands_received() const { return commands_; }

  private:
    void abort_command();

    DiskConfig config_;
    Timer timer_;
    uint64_t commands_ = 0;
};

} // namespace emupc
