/*
 * Composes the note from the machine's configuration, then writes it to standard error directly or
 * through an exit handler. Such a handler takes no argument, so the text waits in a string at file
 * level.
 */
#include "ports/host/start_note.h"

#include "emupc/config.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace host {

namespace {

std::string deferred_note;

void tell_deferred_note() {
    std::fputs(deferred_note.c_str(), stderr);
}

} // namespace

std::string start_note(const char *machine_file, const emupc::MachineConfig &config) {
    std::string note = "cdrwflash: runs on ";
    note += machine_file ? std::string("the emulated PC of machine file ") + machine_file
                         : std::string("the default emulated PC");
    note += ", not on real hardware; ";
    std::string kept;
    for (int position = 0; position < emupc::kPositions; ++position) {
        const emupc::PositionConfig &device = config.positions[static_cast<size_t>(position)];
        if (device.kind != emupc::DeviceKind::Cdrw || device.cdrw.flash_path.empty())
            continue;
        // With files a and b at positions 0 and 2 this gives "the flash of the drive at position 0
        // is kept in a; at position 2 is kept in b".
        kept += kept.empty() ? "the flash of the drive at position " : "; at position ";
        kept += std::to_string(position) + " is kept in " + device.cdrw.flash_path;
    }
    note += kept.empty() ? "no drive's flash is kept in a file: what the run programs is lost "
                           "when it ends"
                         : kept;
    return note + "\n";
}

void tell_start_note(const std::string &note) {
    // If either stream is redirected, the note is written at once.
    if (isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1) {
        deferred_note = note;
        // Registered after deferred_note was constructed, so the handler runs before that string
        // is destroyed.
        std::atexit(tell_deferred_note);
        return;
    }
    std::fputs(note.c_str(), stderr);
}

} // namespace host
