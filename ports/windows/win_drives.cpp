// The drive letters of Windows: those of type CD-ROM found for discovery,
// each opened as \\.\X:, and the one chosen locked for the upgrade.
#include "platform/platform.h"
#include "ports/passthrough/carrier.h"
#include "ports/passthrough/core.h"
#include "ports/windows/win_api.h"
#include "ports/windows/win_state.h"

namespace win {

namespace {

// One letter for each of the low bits of the logical_drives mask, bit 0 being A.
constexpr unsigned LETTERS = 26;

// Without a backslash at the end, \\.\D: opens the volume itself, which the control codes need;
// with one it would name the root directory.
std::string device_path(char letter) {
    return std::string("\\\\.\\") + letter + ":";
}

std::string root_of(char letter) {
    return std::string(1, letter) + ":\\";
}

// Held for the run, so that no program writes to the drive while its
// firmware changes. Where the lock is not supported (Wine), the run goes on.
bool lock_volume(Drive &drive) {
    uint32_t returned = 0;
    uint32_t error = 0;
    // Windows ties the lock to this handle, so the handle has to stay open as long as the lock is
    // wanted.
    if (state().system->control(drive.handle, CONTROL_LOCK_VOLUME, nullptr, 0, nullptr, 0, returned,
                                error)) {
        drive.locked = true;
        return true;
    }
    // Success here leaves drive.locked false, so close_drive sends no unlock for a lock that was
    // never taken.
    if (error == ERROR_CODE_INVALID_FUNCTION || error == ERROR_CODE_NOT_SUPPORTED)
        return true;
    const std::string name = drive_name(drive.letter);
    // Access denied counts as "in use" here, because the volume is already open; when the open
    // itself fails with that code, reason advises running as administrator instead.
    if (error == ERROR_CODE_ACCESS_DENIED || error == ERROR_CODE_SHARING_VIOLATION ||
        error == ERROR_CODE_LOCK_VIOLATION)
        platform::printf("%s is in use by another program; close it and start again.\n",
                         name.c_str());
    else
        platform::printf("Cannot lock %s: %s.\n", name.c_str(),
                         state().system->error_text(error).c_str());
    return false;
}

// Failure shows as a null handle, with the cause in error; both callers test the handle.
Handle open_letter(char letter, uint32_t &error) {
    return state().system->open(device_path(letter), error);
}

} // namespace

bool is_cd_drive(char letter) {
    return state().system->drive_type(root_of(letter)) == TYPE_CDROM;
}

std::string drive_name(char letter) {
    return std::string(1, letter) + ":";
}

std::string reason(uint32_t error) {
    const std::string text = state().system->error_text(error);
    if (error == ERROR_CODE_ACCESS_DENIED)
        return text + "; run cdrwflash-win as administrator";
    return text;
}

// Port mode uses position 0 alone. The whole record is replaced without closing anything, so no
// handle may be open there. The drive is not opened yet; open_for_upgrade does that from the
// letter kept here.
void name_drive(char letter) {
    State &st = state();
    st.drives[0] = Drive{};
    st.drives[0].letter = letter;
}

} // namespace win

namespace passthrough {

unsigned list_drives() {
    win::State &st = win::state();
    // Each call rebuilds the list, so an index into the previous one may name another drive
    // afterwards.
    st.listed.clear();
    const uint32_t present = st.system->logical_drives();
    for (unsigned i = 0; i < win::LETTERS; ++i) {
        const char letter = static_cast<char>('A' + i);
        // With a mask of 0x0C, bits 2 and 3 select C and D; if only D is a CD drive, the list
        // holds D at index 0. Absent letters are dropped before their type is asked.
        if ((present >> i & 1) != 0 && win::is_cd_drive(letter))
            st.listed.push_back(letter);
    }
    return static_cast<unsigned>(st.listed.size());
}

std::string listed_name(unsigned listed) {
    return win::drive_name(win::state().listed[listed]);
}

std::string drive_label(unsigned position) {
    return win::drive_name(win::state().drives[position].letter);
}

// Links the two numberings: listed indexes the letters found, position the drive records. The
// fresh record has alignment 0, so carry asks the adapter at the first command. No lock is taken
// at this stage.
bool open_to_ask(unsigned listed, unsigned position, std::string &why) {
    win::State &st = win::state();
    win::Drive &drive = st.drives[position];
    drive = win::Drive{};
    drive.letter = st.listed[listed];
    uint32_t error = 0;
    drive.handle = win::open_letter(drive.letter, error);
    if (drive.handle == nullptr) {
        why = win::reason(error);
        return false;
    }
    return true;
}

bool is_open(unsigned position) {
    return win::state().drives[position].handle != nullptr;
}

// May be called again on a closed drive, as a null handle skips the system calls. The letter
// stays, so drive_label still works and open_for_upgrade can open the drive anew.
void close_drive(unsigned position) {
    win::State &st = win::state();
    win::Drive &drive = st.drives[position];
    if (drive.handle != nullptr && st.system) {
        // The unlock goes through the handle, so it has to come before the close. Its result is
        // not looked at, and the close follows either way.
        if (drive.locked) {
            uint32_t returned = 0;
            uint32_t error = 0;
            st.system->control(drive.handle, win::CONTROL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0,
                               returned, error);
        }
        st.system->close(drive.handle);
    }
    drive.handle = nullptr;
    drive.locked = false;
    // Zero makes carry query the alignment again for the next handle.
    drive.alignment = 0;
}

// Needs the letter set by name_drive or open_to_ask, and no handle still open at this position,
// since the field is overwritten. Returns 1 with the drive open, or 0 after printing the cause.
int open_for_upgrade(unsigned position) {
    win::State &st = win::state();
    win::Drive &drive = st.drives[position];
    const std::string name = win::drive_name(drive.letter);
    uint32_t error = 0;
    drive.handle = win::open_letter(drive.letter, error);
    if (drive.handle == nullptr) {
        platform::printf("Cannot open %s read-write: %s.\n", name.c_str(),
                         win::reason(error).c_str());
        return 0;
    }
    if (!win::lock_volume(drive)) {
        // Gives the handle back, so that is_open says false after a failed lock.
        close_drive(position);
        return 0;
    }
    return 1;
}

} // namespace passthrough
