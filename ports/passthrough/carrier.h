// What a pass-through carrier gives the core shared by cdrwflash-sg and
// cdrwflash-win: the system's list of CD drives, their opening, and one
// packet command carried to the selected drive with how it ended. Each
// carrier (SG_IO, SCSI pass-through) defines these once.
#pragma once

#include <cstdint>
#include <string>

namespace passthrough {

constexpr unsigned MAX_DRIVES = 4; // the entries of found_drive
constexpr int SENSE_BUFFER_SIZE = 32;

enum class Direction { none, in, out };

struct Command {
    const uint8_t *packet = nullptr; // cdrw::PACKET_SIZE bytes, all sent
    uint8_t *data = nullptr;         // null when length is 0
    uint32_t length = 0;
    Direction direction = Direction::none;
    unsigned time_out_ms = 0;
};

enum class Ending {
    completed, // the drive answered: status, sense and transferred say how
    no_answer, // the system gave up waiting for the drive
    failed,    // the system did not carry it: `failure` says why
};

struct Answer {
    Ending ending = Ending::failed;
    uint8_t status = 0; // the SCSI status byte as the system reports it
    bool check = false; // the sense data describes a refusal
    uint8_t sense[SENSE_BUFFER_SIZE] = {};
    int sense_length = 0;
    uint32_t transferred = 0; // data bytes the system says moved
    std::string failure;
};

// The CD drives the system shows, in its order; the names are what "Check"
// shows. Replaces an earlier list.
unsigned list_drives();
std::string listed_name(unsigned listed);
// Opens listed drive `listed` as found_drive's position `position`, for its
// INQUIRY alone; false with the system's reason in `why`.
bool open_to_ask(unsigned listed, unsigned position, std::string &why);
// Opens position `position` for the upgrade, with the guards the system
// needs; 0 when it may not be used, the reason on the console.
int open_for_upgrade(unsigned position);
bool is_open(unsigned position);
// Closes position `position` and releases what its opening took.
void close_drive(unsigned position);
// The name of the drive open at `position`, as a dry run names its copy.
std::string drive_label(unsigned position);
// Carries one command to current_drive. Runs on a thread of its own while
// the caller turns the busy indicator.
Answer carry(const Command &command);

// The words for an interruption the carrier took (a signal, a console event).
std::string interruption_name(int interruption);

} // namespace passthrough
