/*
 * Keeps the register and interrupt side of one device, leaving commands and data to the derived
 * classes through hooks.
 */
#include "ide_device.h"

namespace emupc {

uint8_t IdeDevice::read_register(Reg reg) {
    if (reg == Reg::Status || (status_ & kStatusBsy)) {
        const uint8_t value = visible_status();
        if (reg == Reg::Status) {
            set_interrupt(false);
            on_status_read();
        }
        return value;
    }
    on_register_read(reg);
    if (reg == Reg::Error)
        return error_;
    return regs_[static_cast<int>(reg)];
}

void IdeDevice::write_register(Reg reg, uint8_t value) {
    if (reg == Reg::Error) {
        // The Error offset is Features when written; error_ follows only on drives that share one
        // register.
        features_ = value;
        if (shared_)
            error_ = value;
    } else
        regs_[static_cast<int>(reg)] = value;
}

void IdeDevice::set_interrupt(bool request) {
    // Repeated requests stop here, so the hooks see changes only.
    if (intrq_ == request)
        return;
    intrq_ = request;
    on_interrupt_changed(request);
    if (changed_)
        changed_();
}

} // namespace emupc
