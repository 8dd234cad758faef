/*
 * Latches interrupt requests, orders them by fixed priority and hands out vectors for two cascaded
 * controllers. Device levels enter through PicPair::set_irq and port writes through write8; both
 * end in update_cascade, which feeds the slave's output into the master's cascade input. Once a
 * request is pending, hold_cascade can pin that input until acknowledge moves the request to
 * in-service and returns its vector. An EOI command later clears the in-service bit, letting that
 * line and lower ones through again.
 */
#include "pic.h"

#include "hw.h"

namespace emupc {

namespace {
constexpr int kLines = 8;
constexpr int kSpuriousLine = 7;
} // namespace

void Pic8259::write_command(uint8_t value) {
    if (value & kPicIcw1) {
        // ICW1 restarts initialisation: masks and latches cleared.
        irr_ = isr_ = imr_ = 0;
        read_isr_ = false;
        need_icw4_ = value & kPicIcw1NeedIcw4;
        single_ = value & kPicIcw1Single;
        // The data port now expects ICW2. inputs_ is kept, so a line that is already high must
        // fall and rise again before it can latch a request.
        init_step_ = 2;
        return;
    }
    if (value & kPicOcw3) {
        if (value & kPicOcw3ReadRegister)
            read_isr_ = value & kPicOcw3ReadIsr;
        return;
    }
    // OCW2
    if (value == kPicEoiNonSpecific) {
        for (int line = 0; line < kLines; ++line) {
            if (isr_ & (1u << line)) {
                isr_ &= static_cast<uint8_t>(~(1u << line));
                return;
            }
        }
        return;
    }
    if ((value & 0xF8) == kPicEoiSpecific) {
        isr_ &= static_cast<uint8_t>(~(1u << (value & 0x07)));
        return;
    }
    // Rotation and priority commands are not used on a PC; the trace shows them.
}

void Pic8259::write_data(uint8_t value) {
    switch (init_step_) {
    case 2:
        // The low three bits are dropped because the line number is added to the base later.
        vector_base_ = value & 0xF8;
        init_step_ = single_ ? (need_icw4_ ? 4 : 0) : 3;
        return;
    case 3:
        init_step_ = need_icw4_ ? 4 : 0;
        return;
    case 4:
        init_step_ = 0;
        return;
    default:
        imr_ = value;
    }
}

void Pic8259::set_input(int line, bool level) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    if (level && !(inputs_ & bit))
        irr_ |= bit;
    // A request whose line falls before INTA is lost, as on the 8259A: its
    // edge latch only holds while the input stays high.
    if (!level)
        irr_ &= static_cast<uint8_t>(~bit);
    inputs_ = level ? (inputs_ | bit) : (inputs_ & ~bit);
}

std::optional<int> Pic8259::deliverable() const {
    const uint8_t requests = irr_ & static_cast<uint8_t>(~imr_);
    for (int line = 0; line < kLines; ++line) {
        const uint8_t bit = static_cast<uint8_t>(1u << line);
        if (isr_ & bit)
            return std::nullopt;
        if (requests & bit)
            return line;
    }
    return std::nullopt;
}

void Pic8259::acknowledge(int line) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    irr_ &= static_cast<uint8_t>(~bit);
    isr_ |= bit;
}

PicPair::PicPair(uint8_t master_mask, uint8_t slave_mask)
    : master_(kPicMasterBase, master_mask), slave_(kPicSlaveBase, slave_mask) {}

void PicPair::claim_ports(PortBus &bus) {
    for (uint16_t port : {kPicMasterCommand, kPicMasterData, kPicSlaveCommand, kPicSlaveData})
        bus.claim(port, *this);
}

uint8_t PicPair::read8(uint16_t port) {
    switch (port) {
    case kPicMasterCommand:
        return master_.read_command();
    case kPicMasterData:
        return master_.read_data();
    case kPicSlaveCommand:
        return slave_.read_command();
    default:
        return slave_.read_data();
    }
}

void PicPair::write8(uint16_t port, uint8_t value) {
    switch (port) {
    case kPicMasterCommand:
        master_.write_command(value);
        break;
    case kPicMasterData:
        master_.write_data(value);
        break;
    case kPicSlaveCommand:
        slave_.write_command(value);
        break;
    default:
        slave_.write_data(value);
    }
    // A mask, EOI or initialisation write can change what the slave is able to deliver.
    update_cascade();
}

void PicPair::set_irq(int irq, bool level) {
    if (irq < kLines)
        master_.set_input(irq, level);
    else
        slave_.set_input(irq - kLines, level);
    update_cascade();
}

void PicPair::update_cascade() {
    const bool level = slave_.deliverable().has_value();
    if (level || !cascade_held_)
        master_.set_input(kPicCascadeLine, level);
}

void PicPair::hold_cascade() {
    cascade_held_ = slave_.deliverable().has_value();
}

uint8_t PicPair::spurious(int irq) {
    if (irq < kLines)
        return static_cast<uint8_t>(master_.vector_base() + kSpuriousLine);
    master_.set_in_service(kPicCascadeLine);
    return static_cast<uint8_t>(slave_.vector_base() + kSpuriousLine);
}

uint8_t PicPair::acknowledge() {
    // Dropping the hold leaves the master's latch alone, so a slave request that vanished while
    // held is still found as the cascade line and gets the slave's spurious vector.
    cascade_held_ = false;
    const std::optional<int> line = master_.deliverable();
    if (!line)
        return static_cast<uint8_t>(master_.vector_base() + kSpuriousLine);
    master_.acknowledge(*line);
    if (*line != kPicCascadeLine) {
        update_cascade();
        return static_cast<uint8_t>(master_.vector_base() + *line);
    }
    const std::optional<int> slave_line = slave_.deliverable();
    uint8_t vector = static_cast<uint8_t>(slave_.vector_base() + kSpuriousLine);
    if (slave_line) {
        slave_.acknowledge(*slave_line);
        vector = static_cast<uint8_t>(slave_.vector_base() + *slave_line);
    }
    // The slave has nothing to deliver now, since a line just taken blocks itself and those below.
    // The master's input falls, and the next slave request gives it a fresh edge to latch.
    update_cascade();
    return vector;
}

} // namespace emupc
