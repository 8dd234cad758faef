// Two cascaded 8259A programmable interrupt controllers, as a PC/AT wires
// them: edge-triggered request latches (a request whose line falls before
// INTA is lost), mask, in-service bits, fully nested
// fixed priority, non-specific and specific EOI, the slave on master input 2.
#pragma once

#include <cstdint>
#include <optional>

#include "port_bus.h"

namespace emupc {

class Pic8259 {
  public:
    Pic8259(uint8_t vector_base, uint8_t mask) : vector_base_(vector_base), imr_(mask) {}

    void write_command(uint8_t value);
    void write_data(uint8_t value);
    uint8_t read_command() const { return read_isr_ ? isr_ : irr_; }
    uint8_t read_data() const { return imr_; }

    // The level of input `line`; a rising edge latches a request, which
    // lasts while the input stays high or until INTA.
    void set_input(int line, bool level);
    // The highest-priority unmasked request that no in-service line of equal
    // or higher priority holds back.
    std::optional<int> deliverable() const;
    // INTA: moves the line's request to in-service.
    void acknowledge(int line);
    // An acknowledge whose request is not looked at (a forced spurious one).
    void set_in_service(int line) { isr_ |= static_cast<uint8_t>(1u << line); }

    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }
    uint8_t imr() const { return imr_; }
    uint8_t vector_base() const { return vector_base_; }

  private:
    uint8_t vector_base_;
    uint8_t imr_;
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t inputs_ = 0;
    bool read_isr_ = false;
    int init_step_ = 0; // next ICW expected on the data port, 0 when none
    bool need_icw4_ = false;
    bool single_ = false;
};

class PicPair : public PortDevice {
  public:
    PicPair(uint8_t master_mask, uint8_t slave_mask);

    void claim_ports(PortBus &bus);
    uint8_t read8(uint16_t port) override;
    void write8(uint16_t port, uint8_t value) override;

    // IRQ 0-15 input level from a device.
    void set_irq(int irq, bool level);
    // Whether the processor's INTR input is asserted.
    bool interrupt_pending() const { return master_.deliverable().has_value(); }
    // The processor has seen INTR and will acknowledge: until then the
    // slave's INT output holds the master's cascade input, even when the
    // slave's own request falls.
    void hold_cascade();
    // INTA cycle: the vector the processor is given. A request that vanished
    // on the slave gives its spurious vector (IRQ 15) without in-service,
    // one that vanished on the master its own (IRQ 7).
    uint8_t acknowledge();
    // A spurious vector of IRQ 7 or 15 as if its request had just vanished:
    // for IRQ 15 the master has acknowledged its cascade input.
    uint8_t spurious(int irq);

    const Pic8259 &master() const { return master_; }
    const Pic8259 &slave() const { return slave_; }

  private:
    void update_cascade();

    Pic8259 master_;
    Pic8259 slave_;
    bool cascade_held_ = false;
};

} // namespace emupc
