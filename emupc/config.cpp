/*
 * Supplies build-dependent defaults; positions not set here keep the Empty kind from
 * PositionConfig.
 */
#include "config.h"

namespace emupc {

std::array<uint8_t, 4> build_signature() {
    return {CDRW_UPGRADE_SIGNATURE};
}

MachineConfig default_machine() {
    MachineConfig config;
    config.positions[0].kind = DeviceKind::Disk;
    config.positions[1].kind = DeviceKind::Cdrw;
    return config;
}

} // namespace emupc
