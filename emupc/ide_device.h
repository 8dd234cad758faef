// One device on an IDE channel: its own copy of the task-file registers,
// its status and its interrupt request. The channel routes accesses to it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "clock.h"
#include "hw.h"
#include "invariants.h"

namespace emupc {

class IdeDevice {
  public:
    explicit IdeDevice(Clock &clock) : clock_(clock) {}
    virtual ~IdeDevice() = default;
    IdeDevice(const IdeDevice &) = delete;
    IdeDevice &operator=(const IdeDevice &) = delete;

    // Told whenever the interrupt request may have changed.
    void connect(std::function<void()> changed) { changed_ = std::move(changed); }

    // Register reads other than Data. While BSY is set every register reads
    // as Status. Reading Status clears the pending interrupt.
    uint8_t read_register(Reg reg);
    uint8_t alternate_status() const { return visible_status(); }
    // Writes every device on the channel sees (all but the Command register).
    void write_register(Reg reg, uint8_t value);
    // The Command register, written while this device is selected.
    virtual void command(uint8_t opcode) = 0;
    virtual uint16_t read_data() { return ++stray_data_, kOpenBus16; }
    virtual void write_data(uint16_t) { ++stray_data_; }
    // Data words the device moves now with no effect beyond the data itself
    // (none of them ends its block), so that a string of them may move in one
    // call; 0 sends every word through read_data or write_data.
    virtual uint32_t quiet_reads() const { return 0; }
    virtual uint32_t quiet_writes() const { return 0; }
    // At most quiet_reads() or quiet_writes() words, low byte first.
    virtual void read_quiet(uint8_t *, uint32_t) {}
    virtual void write_quiet(const uint8_t *, uint32_t) {}
    // Device Control SRST.
    virtual void soft_reset() = 0;

    // The Status value every register reads while BSY is set: a real drive
    // may show any other bits then, since they are not valid.
    void set_busy_status(uint8_t value) { busy_status_ = value | kStatusBsy; }
    // Error and Features as one register, as some emulated drives have it.
    void set_error_features_shared(bool shared) { shared_ = shared; }

    // What a broken invariant's message calls the device: its position.
    void set_name(std::string name) { name_ = std::move(name); }
    const std::string &name() const { return name_; }

    bool interrupt_request() const { return intrq_; }
    uint8_t status() const { return status_; }
    uint8_t error() const { return error_; }
    uint8_t reg(Reg reg) const { return regs_[static_cast<int>(reg)]; }
    uint8_t features() const { return features_; }
    // Data accesses outside a data phase, commands given while busy.
    uint64_t stray_data() const { return stray_data_; }
    uint64_t ignored_commands() const { return ignored_commands_; }

  protected:
    virtual void on_status_read() {}
    // Any other register read while the device is not busy.
    virtual void on_register_read(Reg) {}
    // The interrupt request was raised or withdrawn.
    virtual void on_interrupt_changed(bool) {}
    void set_interrupt(bool request);
    void set_reg(Reg reg, uint8_t value) { regs_[static_cast<int>(reg)] = value; }
    void set_error(uint8_t value) {
        error_ = value;
        if (shared_)
            features_ = value;
    }
    uint8_t visible_status() const { return (status_ & kStatusBsy) ? busy_status_ : status_; }
    // The device has settled in what it shows, with the deviations its fault
    // plan asked for; the sanitizer build checks the registers' invariants.
    void settled(Showing showing, bool drq_forced, bool reason_forced) const {
#ifdef CDRW_EMUPC_INVARIANTS
        check_invariants(
            name_, {showing, status_, error_, reg(Reg::SectorCount), drq_forced, reason_forced});
#else
        (void)showing, (void)drq_forced, (void)reason_forced;
#endif
    }

    Clock &clock_;
    uint8_t status_ = 0;
    uint8_t error_ = 0;
    uint8_t features_ = 0;
    uint64_t stray_data_ = 0;
    uint64_t ignored_commands_ = 0;

  private:
    uint8_t busy_status_ = kStatusBsy;
    bool shared_ = false;
    std::string name_ = "the device";
    std::array<uint8_t, kTaskFileSize> regs_{};
    bool intrq_ = false;
    std::function<void()> changed_;
};

} // namespace emupc
