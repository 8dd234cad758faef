// Packet commands against the emulated CD-RW drive: one command with its
// packet, data phase and byte count, and what its run left on the trace.
#pragma once

#include "support/emulated_pc.h"

#include <array>
#include <vector>

namespace atapitest {

using cdrwtest::TraceEvent;
using cdrwtest::TraceOp;
using Packet = std::array<uint8_t, cdrw::PACKET_SIZE>;

constexpr Packet TEST_UNIT_READY{};
constexpr Packet INQUIRY_38{0x12, 0, 0, 0, 0x26, 0, 0, 0, 0, 0, 0, 0};

// MODE SELECT (10) of `length` parameter bytes, not an upgrade.
constexpr Packet mode_select(uint16_t length) {
    return {
        0x55, 0x10, 0, 0, 0, 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
        0,    0,    0};
}

constexpr uint16_t PRIMARY_DATA = 0x1F0;
constexpr uint16_t PRIMARY_REASON = 0x1F2;
constexpr uint16_t PRIMARY_COMMAND = 0x1F7;
constexpr uint16_t SLAVE_MASK = 0xA1;
constexpr uint8_t PRIMARY_LINE = 0x40;

class AtapiTest : public cdrwtest::EmulatedPcTest {
  protected:
    // The drive under test stands at position 1, as on the default machine.
    static constexpr int POSITION = 1;

    emupc::AtapiCdrw &start_drive(const emupc::CdrwConfig &config = {}) {
        start_with_drive(POSITION, config);
        prepare(POSITION);
        return drive(POSITION);
    }

    // Fills in the transfer state and runs the command.
    int send(const Packet &packet, unsigned io, uint32_t count) {
        std::copy(packet.begin(), packet.end(), cdrw::com);
        cdrw::cur_io_type = io;
        cdrw::byte_count_save = count;
        clear_trace();
        started_ = pc().now();
        return cdrw::send_atapi_cmd();
    }
    double seconds_taken() const {
        return static_cast<double>(host::machine().now() - started_) / 1e6;
    }

    // Index of the PACKET command in the trace, or trace().size().
    size_t packet_command() {
        for (size_t i = 0; i < trace().size(); ++i) {
            const TraceEvent &e = trace()[i];
            if (e.op == TraceOp::Outb && e.port == PRIMARY_COMMAND && e.value == cdrw::CMD_PACKET)
                return i;
        }
        return trace().size();
    }
    // The words written to the data register, from trace index `from` on.
    std::vector<uint16_t> words_written(size_t from = 0) {
        std::vector<uint16_t> words;
        for (const TraceEvent &e : events(TraceOp::Outw, PRIMARY_DATA, from))
            words.push_back(e.value);
        return words;
    }
    std::vector<uint16_t> words_read(size_t from = 0) {
        std::vector<uint16_t> words;
        for (const TraceEvent &e : events(TraceOp::Inw, PRIMARY_DATA, from))
            words.push_back(e.value);
        return words;
    }
    // The data words after the six of the packet.
    std::vector<uint16_t> data_words_written() {
        std::vector<uint16_t> words = words_written();
        words.erase(words.begin(), words.begin() + std::min<size_t>(6, words.size()));
        return words;
    }
    // Trace indices at which an interrupt wait opened the line.
    std::vector<size_t> wait_openings(size_t from = 0) {
        std::vector<size_t> found;
        for (size_t i = from; i < trace().size(); ++i) {
            const TraceEvent &e = trace()[i];
            if (e.op == TraceOp::Outb && e.port == SLAVE_MASK && !(e.value & PRIMARY_LINE))
                found.push_back(i);
        }
        return found;
    }
    // The index of the last event of `op` on `port`, or 0.
    size_t last(TraceOp op, uint16_t port) {
        for (size_t i = trace().size(); i > 0; --i) {
            if (trace()[i - 1].op == op && trace()[i - 1].port == port)
                return i - 1;
        }
        return 0;
    }

    // receive_mem filled with a pattern in which neighbouring bytes differ.
    static void fill_pattern() {
        for (uint32_t i = 0; i < cdrw::RECEIVE_MEM_SIZE; ++i)
            cdrw::receive_mem[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    static uint16_t word_at(uint32_t offset) {
        return static_cast<uint16_t>(cdrw::receive_mem[offset] | cdrw::receive_mem[offset + 1]
                                                                     << 8);
    }

    emupc::Micros started_ = 0;
};

} // namespace atapitest
