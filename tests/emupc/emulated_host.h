// A host processor for the emulated PC, written from the ATA/ATAPI and
// 8259A standards: port sequences in, register values and interrupts out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emupc/hw.h"
#include "emupc/machine.h"
#include "emupc/machine_file.h"

namespace emupc_test {

using emupc::Micros;

constexpr uint16_t kBase[2] = {emupc::kPrimaryBase, emupc::kSecondaryBase};
constexpr uint8_t kSelect[2] = {0xA0, 0xB0};

struct CommandResult {
    bool packet_taken = false; // DRQ with reason 1 seen, packet written
    bool completed = false;    // reason 3 with DRQ clear seen
    uint8_t status = 0;
    uint8_t error = 0;
    uint8_t reason = 0;
    std::vector<uint8_t> data;    // data in
    std::vector<uint32_t> blocks; // byte counts of the data blocks
    std::vector<uint8_t> reasons; // reason of every block
    int interrupts = 0;           // interrupts the command raised
    bool check() const { return status & emupc::kStatusErr; }
};

enum class Direction { None, In, Out };

class EmulatedHost {
  public:
    // `machine_text` in the machine file format; both IDE lines opened.
    explicit EmulatedHost(const std::string &machine_text = "", bool open_ide_lines = true);
    ~EmulatedHost();

    emupc::Machine &pc() { return machine_; }

    // One port access each, as the processor does: a microsecond, then the access.
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    uint16_t inw(uint16_t port);
    void outw(uint16_t port, uint16_t value);
    void pass(Micros micros) { machine_.advance(micros); }

    // Status polled until `done` or `limit` passes; false on time-out.
    bool poll_status(int channel, uint8_t mask, uint8_t want, Micros limit);
    // Waits for the next interrupt after the count `seen`; false on time-out.
    bool wait_interrupt(int seen, Micros limit);

    void select(int position);
    void device_reset(int position);

    // One packet command by the PACKET protocol in PIO.
    CommandResult packet(int position, const std::array<uint8_t, 12> &packet, uint16_t limit,
                         Direction direction, const std::vector<uint8_t> &out = {},
                         Micros phase_limit = 60 * 1000000ull);

    // Vectors delivered so far, in order.
    const std::vector<int> &delivered() const { return delivered_; }
    int interrupts() const { return static_cast<int>(delivered_.size()); }
    // Whether the handlers send EOI (false leaves them in service).
    void set_acknowledge(bool acknowledge) { acknowledge_ = acknowledge; }

  private:
    template <int Vector> static void handler();
    static EmulatedHost *current_;

    emupc::Machine machine_;
    std::vector<int> delivered_;
    bool acknowledge_ = true;
};

std::array<uint8_t, 12> inquiry_packet(uint8_t allocation);
std::array<uint8_t, 12> upgrade_packet(const std::array<uint8_t, 4> &signature, uint8_t bank,
                                       uint16_t checksum, uint16_t length = emupc::kBankBytes);

} // namespace emupc_test
