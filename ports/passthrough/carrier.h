// What a carrier gives the pass-through core that cdrwflash-sg and
// cdrwflash-win share: the system's CD drives and their opening (with the
// hold or lock the upgrade needs), its interruptions (signals, console
// events) by name, one call that carries a packet, and the few facts of its
// program (Program). The core does the rest: the command line, the dry run
// and its gate, --version, the usage, the interruption held back, the end of
// the run. Each carrier (SG_IO, SCSI pass-through) defines these once; a new
// one is a folder beside them (ports/passthrough/README.md).
#pragma once

#include <cstdint>
#include <string>

namespace passthrough {

constexpr unsigned MAX_DRIVES = 4; // the entries of found_drive
constexpr int SENSE_BUFFER_SIZE = 32;

enum class Direction { none, in, out };

struct Command {
    unsigned position = 0;           // the open drive it goes to
    const uint8_t *packet = nullptr; // cdrw::PACKET_SIZE bytes, all sent
    uint8_t *data = nullptr;         // null when length is 0
    uint32_t length = 0;
    Direction direction = Direction::none;
    unsigned time_out_ms = 0;
};
constexpr unsigned MS_PER_SECOND = 1000;

// Who answered a command: the drive, or in a dry run the drive's copy, or
// nobody (the dry run's gate kept it back).
enum class Reached { drive, copy, not_sent };

enum class Ending {
    completed, // the drive answered: status, sense and transferred say how
    no_answer, // the system gave up waiting for the drive
    failed,    // the system did not carry it: `failure` says why
    gone,      // the drive is no longer there (unplugged, its bus gone): `failure` says how
};

struct Answer {
    Ending ending = Ending::failed;
    uint8_t status = 0; // the SCSI status byte as the system reports it
    bool check = false; // the sense data describes a refusal
    uint8_t sense[SENSE_BUFFER_SIZE] = {};
    int sense_length = 0;
    uint32_t transferred = 0; // data bytes the system says moved
    std::string failure;
    // What the system returned, in its own terms (the carrier's raw result),
    // for the command log.
    std::string system;
    Reached reached = Reached::drive;
};

// The CD drives the system shows, in its order; the names are what "Check"
// shows. Replaces an earlier list.
unsigned list_drives();
std::string listed_name(unsigned listed);
// Opens listed drive `listed` as found_drive's position `position`, for its
// INQUIRY alone; false with the system's reason in `why`.
bool open_to_ask(unsigned listed, unsigned position, std::string &why);
// Opens position `position` for the upgrade, with the hold or lock the
// system needs so that nothing but the banks reaches the drive; 0 when it
// may not be used, the reason on the console and nothing left open.
int open_for_upgrade(unsigned position);
bool is_open(unsigned position);
// Closes position `position` and releases what its opening took.
void close_drive(unsigned position);
// The name of the drive open at `position`, as a dry run names its copy.
std::string drive_label(unsigned position);

// What --list says of listed drive `listed`: its device nodes or letter,
// and where it hangs on the system (the bus, the adapter). `position` is
// where open_to_ask opened it, when is_open(position).
struct Location {
    std::string names;
    std::string where;
};
Location drive_location(unsigned listed, unsigned position);

// The one call that carries a packet: `command` to the drive open at its
// position, and the system's own result said as an Answer. Runs on a
// thread of its own while the caller turns the busy indicator; prints
// nothing. It is handed only what the dry run's gate lets through.
Answer carry(const Command &command);

// The words for an interruption the carrier took (a signal, a console
// event), by the number it stored in the core's pending_interruption.
std::string interruption_name(int interruption);

// What a program's usage says of its first argument, which names the drive.
struct Usage {
    const char *argument; // its name
    const char *lines[2]; // what it is, and what happens without it
    const char *file;     // what the second one is
    const char *advice;   // a last line, or null
};

// The facts of the carrier's program that the core's command line and end
// of the run need.
struct Program {
    const char *name = nullptr; // as the dry run's lines and the saved copy name it
    // The line that starts discovery: what the carrier searches.
    const char *detection_line = nullptr;
    // The name the usage starts with; null: the program's first argument.
    const char *usage_name = nullptr;
    Usage usage{};
    // --version alone on the command line: what it shows, and the status to
    // exit with. `version_on_console`: shown through the console once it is
    // up, and the dry run's options may stand beside it; otherwise shown
    // before `start`.
    int (*show_version)() = nullptr;
    bool version_on_console = false;
    // Whether an argument names a drive (port mode); `drive_alone`: a drive
    // named without a file takes the image inside the program.
    bool (*names_drive)(const char *argument) = nullptr;
    bool drive_alone = false;
    // Port mode: the named drive made found_drive's position 0 and the
    // only drive listed, for the core to ask its INQUIRY. False when it
    // names no drive; the console says why and the run ends with
    // exit_status::NO_DRIVE.
    bool (*take_drive)(const char *argument) = nullptr;
    // A name the utility can open a file of any length by: `path` itself
    // when it fits the utility's file name, otherwise one of the system's
    // own (an open descriptor's name, an alias its file layer knows).
    std::string (*utility_path)(const std::string &path) = nullptr;
    // The system the program runs on, as the command log names it: its
    // name, release, version and machine.
    std::string (*system_words)() = nullptr;
    // The running executable as the system names it; `argument0` when the
    // system does not say.
    std::string (*own_path)(const char *argument0) = nullptr;
    // The end of a run an interruption stopped, once everything is put
    // back: the status to exit with, or the process ended as the
    // interruption would have ended it.
    int (*status_after)(int interruption, int status) = nullptr;
    // The last step before the process ends, everything put back and the
    // status known; `interruption` is the one taken, 0 for none. Null: none.
    void (*before_exit)(int interruption) = nullptr;
};

} // namespace passthrough
