/*
 * Sets up the emulated PC, fresh logic globals, the file table and the exit handler, in that
 * order, before the file is opened and searched. An exit during the search jumps back and becomes
 * read_error. The findings are copied out of the logic's globals, and the handler and file table
 * are withdrawn before returning.
 */
#include "fuzz/harness/bank_search.h"

#include "tests/support/logic_reset.h"

#include "emupc/machine.h"
#include "fuzz/harness/memfiles.h"
#include "fuzz/harness/run.h"
#include "image/container.h"
#include "ports/host/machine.h"
#include "ports/hosted/terminal_console_setup.h"
#include "shared/globals.h"

#include <csetjmp>
#include <memory>

namespace fuzz {

namespace {

std::jmp_buf search_end;

// The jump is valid only while search_ends_the_program is still running, because search_end refers
// to its frame.
[[noreturn]] void catch_exit(int) {
    std::longjmp(search_end, 1);
}

// A read failure puts the interrupt controllers' masks back: the search runs
// on an emulated PC with no drive, made once.
void install_empty_machine() {
    static const bool installed = [] {
        emupc::MachineConfig config;
        config.positions = {};
        host::install_machine(std::make_unique<emupc::Machine>(config));
        return true;
    }();
    (void)installed;
}

// The jump back crosses only this frame.
bool search_ends_the_program() {
    if (setjmp(search_end) != 0)
        return true;
    cdrw::FindEntryPoint();
    return false;
}

} // namespace

UtilitySearch utility_bank_search(const std::vector<uint8_t> &file) {
    install_empty_machine();
    cdrwtest::reset_logic_globals();
    MemFileSystem files;
    files.add(kProgramPath, MemFile{file});
    install_files(&files);
    host::console_start(host::ConsoleSetup{});
    host::set_exit_handler(catch_exit);

    cdrw::rfd = platform::open(kProgramPath, platform::OPEN_READ | platform::OPEN_BINARY);
    cdrw::filesize = platform::filelength(cdrw::rfd);
    UtilitySearch found;
    found.read_error = search_ends_the_program();
    if (!found.read_error)
        platform::close(cdrw::rfd);
    // The first zero ends the list: entries 0x3E8, 0x2BC0, 0 give banks_found 2.
    for (const uint32_t address : cdrw::data_address) {
        if (address == 0)
            break;
        found.data_address[static_cast<size_t>(found.banks_found++)] = address;
    }
    found.agid_ptr = cdrw::AGID_ptr;

    // The file table is a local of this function, so its pointer must be withdrawn before it goes.
    host::set_exit_handler(nullptr);
    install_files(nullptr);
    return found;
}

} // namespace fuzz
