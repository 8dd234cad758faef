/*
 * Plays the processor's part for tests against an emulated PC: it installs interrupt handlers,
 * drives the ports and runs whole ATAPI packet commands. Port accesses step the machine first, and
 * the waiting loops advance its clock, so all time-outs are in emulated time. Handlers append
 * their vector to one list, and the length of that list is how packet() notices the drive's next
 * phase. The handlers find their host through a static pointer, so one host may exist at a time.
 */
#include "emulated_host.h"

#include <utility>

namespace emupc_test {

EmulatedHost *EmulatedHost::current_ = nullptr;

template <int Vector> void EmulatedHost::handler() {
    EmulatedHost &host = *current_;
    host.delivered_.push_back(Vector);
    if (!host.acknowledge_)
        return;
    // Slave lines reach the processor through the master, so both controllers need an EOI: vector
    // 0x76 sends two, vector 0x0E one.
    if (Vector >= emupc::kPicSlaveBase)
        host.out(emupc::kPicSlaveCommand, emupc::kPicEoiNonSpecific);
    host.out(emupc::kPicMasterCommand, emupc::kPicEoiNonSpecific);
}

namespace {
template <int... Lines>
void install(emupc::Machine &pc, int base, std::integer_sequence<int, Lines...>,
             const std::array<emupc::Handler, 8> &handlers) {
    (pc.set_vector(base + Lines, handlers[Lines]), ...);
}
} // namespace

EmulatedHost::EmulatedHost(const std::string &machine_text, bool open_ide_lines)
    : machine_(machine_text.empty() ? emupc::default_machine()
                                    : emupc::parse_machine(machine_text, "test")) {
    current_ = this;
    machine_.trace().keep_in_memory(true);
    const std::array<emupc::Handler, 8> master = {&handler<0x08>, &handler<0x09>, &handler<0x0A>,
                                                  &handler<0x0B>, &handler<0x0C>, &handler<0x0D>,
                                                  &handler<0x0E>, &handler<0x0F>};
    const std::array<emupc::Handler, 8> slave = {&handler<0x70>, &handler<0x71>, &handler<0x72>,
                                                 &handler<0x73>, &handler<0x74>, &handler<0x75>,
                                                 &handler<0x76>, &handler<0x77>};
    install(machine_, emupc::kPicMasterBase, std::make_integer_sequence<int, 8>(), master);
    install(machine_, emupc::kPicSlaveBase, std::make_integer_sequence<int, 8>(), slave);
    if (open_ide_lines) {
        out(emupc::kPicMasterData, in(emupc::kPicMasterData) & ~0x04);
        out(emupc::kPicSlaveData, in(emupc::kPicSlaveData) & ~0xC0);
    }
}

EmulatedHost::~EmulatedHost() {
    current_ = nullptr;
}

uint8_t EmulatedHost::in(uint16_t port) {
    machine_.step();
    return machine_.inb(port);
}

void EmulatedHost::out(uint16_t port, uint8_t value) {
    machine_.step();
    machine_.outb(port, value);
}

uint16_t EmulatedHost::inw(uint16_t port) {
    machine_.step();
    return machine_.inw(port);
}

void EmulatedHost::outw(uint16_t port, uint16_t value) {
    machine_.step();
    machine_.outw(port, value);
}

bool EmulatedHost::poll_status(int channel, uint8_t mask, uint8_t want, Micros limit) {
    const Micros deadline = machine_.now() + limit;
    const uint16_t status_port = static_cast<uint16_t>(kBase[channel] + 7);
    // The status is read before the deadline is checked, so even a limit of 0 gets one look.
    while ((in(status_port)&mask) != want) {
        if (machine_.now() >= deadline)
            return false;
        pass(10);
    }
    return true;
}

// Compares counts, so an interrupt that came after the caller took `seen` but before this call is
// not lost: the wait returns at once.
bool EmulatedHost::wait_interrupt(int seen, Micros limit) {
    const Micros deadline = machine_.now() + limit;
    while (interrupts() == seen) {
        if (machine_.now() >= deadline)
            return false;
        pass(100);
    }
    return true;
}

// Positions run from 0 to 3: position 3 is channel 1 with select value 0xB0. The range is not
// checked.
void EmulatedHost::select(int position) {
    out(static_cast<uint16_t>(kBase[position / 2] + 6), kSelect[position % 2]);
}

void EmulatedHost::device_reset(int position) {
    select(position);
    out(static_cast<uint16_t>(kBase[position / 2] + 7), emupc::kCmdDeviceReset);
}

// A time-out returns what was gathered so far, with `completed` still false. `phase_limit` applies
// to each wait for an interrupt, not to the whole command.
CommandResult EmulatedHost::packet(int position, const std::array<uint8_t, 12> &packet,
                                   uint16_t limit, Direction direction,
                                   const std::vector<uint8_t> &out_data, Micros phase_limit) {
    const int channel = position / 2;
    const uint16_t base = kBase[channel];
    CommandResult result;
    select(position);
    if (!poll_status(channel, emupc::kStatusBsy | emupc::kStatusDrq, 0, 1000000))
        return result;
    out(static_cast<uint16_t>(base + 4), static_cast<uint8_t>(limit));
    out(static_cast<uint16_t>(base + 5), static_cast<uint8_t>(limit >> 8));
    out(static_cast<uint16_t>(base + 7), emupc::kCmdPacket);
    const int before = interrupts();
    if (!poll_status(channel, emupc::kStatusBsy | emupc::kStatusDrq, emupc::kStatusDrq, 1000000))
        return result;
    if (in(static_cast<uint16_t>(base + 2)) != emupc::kReasonPacket)
        return result;
    for (int word = 0; word < 6; ++word)
        outw(base, static_cast<uint16_t>(packet[2 * word] | packet[2 * word + 1] << 8));
    result.packet_taken = true;

    size_t sent = 0;
    // Taken after the packet is written, so an interrupt that came with the packet request does
    // not count as a data phase.
    int seen = interrupts();
    for (;;) {
        if (!wait_interrupt(seen, phase_limit))
            break;
        // Updated before the data moves, so an interrupt raised during the transfer ends the next
        // wait.
        seen = interrupts();
        result.status = in(static_cast<uint16_t>(base + 7));
        result.reason = in(static_cast<uint16_t>(base + 2));
        if (!(result.status & emupc::kStatusDrq)) {
            result.completed = result.reason == emupc::kReasonComplete;
            if (result.check())
                result.error = in(static_cast<uint16_t>(base + 1));
            break;
        }
        const uint32_t count = static_cast<uint32_t>(in(static_cast<uint16_t>(base + 4)) |
                                                     in(static_cast<uint16_t>(base + 5)) << 8);
        result.blocks.push_back(count);
        result.reasons.push_back(result.reason);
        // An odd count rounds up: 5 bytes take 3 words. Reading drops the last high byte; writing
        // advances `sent` by 2, 2 and 1, so the next block starts at the right byte.
        for (uint32_t word = 0; word < (count + 1) / 2; ++word) {
            if (direction == Direction::In) {
                const uint16_t value = inw(base);
                result.data.push_back(static_cast<uint8_t>(value));
                if (2 * word + 1 < count)
                    result.data.push_back(static_cast<uint8_t>(value >> 8));
            } else {
                // Bytes past the end of `out_data` go out as zeros, so the drive gets the full
                // count it asked for.
                auto byte = [&](size_t at) -> uint16_t {
                    return at < out_data.size() ? out_data[at] : 0;
                };
                outw(base, static_cast<uint16_t>(byte(sent) | byte(sent + 1) << 8));
                sent += 2 * word + 1 < count ? 2 : 1;
            }
        }
    }
    result.interrupts = interrupts() - before;
    return result;
}

std::array<uint8_t, 12> inquiry_packet(uint8_t allocation) {
    return {emupc::kOpInquiry, 0, 0, 0, allocation, 0, 0, 0, 0, 0, 0, 0};
}

// Length and checksum go high byte first: a length of 0xA000 puts 0xA0 in byte 7 and 0x00 in byte
// 8.
std::array<uint8_t, 12> upgrade_packet(const std::array<uint8_t, 4> &signature, uint8_t bank,
                                       uint16_t checksum, uint16_t length) {
    return {emupc::kOpModeSelect10,
            0,
            signature[0],
            signature[1],
            signature[2],
            signature[3],
            bank,
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            static_cast<uint8_t>(checksum >> 8),
            static_cast<uint8_t>(checksum),
            0};
}

} // namespace emupc_test
