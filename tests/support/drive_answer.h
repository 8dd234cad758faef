// A packet command answered by the emulated CD-RW's command layer as a
// system's SCSI pass-through in front of the drive would: the data-in
// block copied and padded, the data-out block handed over, the flash
// programmed once the drive's busy time is over. For the fake kernel, the
// fake Windows and the Wine shim.
#pragma once

#include "emupc/scsi_cdrw.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace support {

// What the fakes know of the packets they see and of their faults.
constexpr uint8_t OP_MODE_SELECT_10 = 0x55;
constexpr int PAGE_BANK = 6; // the bank byte of the upgrade's MODE SELECT
constexpr uint8_t SAM_CHECK_CONDITION = 0x02;
constexpr uint8_t ASC_INVALID_OPCODE = 0x20;
constexpr uint32_t SHORT_TAKE = 100; // the bytes a short take leaves behind

// Waits, within a generous bound, for the program's main line to have
// noticed something.
template <typename Done> void wait_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Bytes as upper-case hex digits, for the fakes' logs.
std::string hex(const uint8_t *bytes, size_t count);

enum class Flow { none, in, out };

// How the drive completed the command: a CHECK CONDITION when check(), its
// sense then emupc::fixed_sense(completion), ASCQ and all.
emupc::Completion answer_packet(emupc::ScsiCdrw &drive, const uint8_t *cdb, size_t cdb_length,
                                Flow flow, uint8_t *data, uint32_t length);

// The refusal of a command the drive does not know (ILLEGAL REQUEST, 20/00).
emupc::Completion invalid_opcode();

// Another party's command reaching the drive, answered as any other.
void answer_other(emupc::ScsiCdrw &drive, const emupc::Packet &packet);

} // namespace support
