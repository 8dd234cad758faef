// From DOS to the utility's entry: the command line as argc and argv, and
// what must hold before the first line of the logic runs.
#include "control/sequence.h"
#include "platform/platform.h"
#include "ports/dos/dos_runtime.h"

namespace {

using namespace dos;

// The name DOS before 3.0 leaves us without: it passes no path in the
// environment.
constexpr char FALLBACK_NAME[] = "CDRWFLSH.EXE";

// argv[0] as DOS gives it (a DOS path is at most 80 characters), and the
// command tail, which DOS limits to 127 characters, cut into words in place.
char program_path[128];
char tail[128];
constexpr int MOST_WORDS = 1 + sizeof tail / 2;
char *arguments[MOST_WORDS + 1];

// DOS 3.0 and later put the program's path behind the environment strings:
// after the empty string that ends them, a word count, then the path.
constexpr uint16_t ENVIRONMENT_LIMIT = 0x8000; // 32 KB at most

void read_program_path(uint16_t psp) {
    const uint16_t environment = far_read16(psp, PSP_ENVIRONMENT);
    uint16_t at = 0;
    bool found = false;
    if (environment != 0) {
        while (at < ENVIRONMENT_LIMIT && far_read8(environment, at) != 0) {
            while (at < ENVIRONMENT_LIMIT && far_read8(environment, at) != 0)
                ++at;
            ++at; // the string's zero byte
        }
        at += 1; // the empty string
        found = at < ENVIRONMENT_LIMIT && far_read16(environment, at) >= 1;
        at += 2;
    }
    unsigned length = 0;
    if (found) {
        for (char c; length + 1 < sizeof program_path &&
                     (c = static_cast<char>(far_read8(environment, at + length))) != 0;)
            program_path[length++] = c;
    }
    if (length == 0) {
        for (; FALLBACK_NAME[length] != 0; ++length)
            program_path[length] = FALLBACK_NAME[length];
    }
    program_path[length] = 0;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

int split_tail(uint16_t psp) {
    unsigned length = far_read8(psp, PSP_TAIL_LENGTH);
    if (length >= sizeof tail)
        length = sizeof tail - 1;
    for (unsigned i = 0; i < length; ++i) {
        const char c = static_cast<char>(far_read8(psp, static_cast<uint16_t>(PSP_TAIL + i)));
        if (c == '\r') {
            length = i;
            break;
        }
        tail[i] = c;
    }
    tail[length] = 0;

    int argc = 0;
    arguments[argc++] = program_path;
    for (unsigned i = 0; i < length && argc < MOST_WORDS;) {
        while (i < length && is_blank(tail[i]))
            tail[i++] = 0;
        if (i == length)
            break;
        arguments[argc++] = &tail[i];
        while (i < length && !is_blank(tail[i]))
            ++i;
    }
    arguments[argc] = nullptr;
    return argc;
}

typedef void (*constructor)();

// DOS puts both vectors back from the program segment prefix when the
// program ends, whichever way it ends.
constexpr int BREAK_VECTOR = 0x23;
constexpr int CRITICAL_ERROR_VECTOR = 0x24;

} // namespace

extern "C" void dos_break_handler();
extern "C" void dos_critical_error_handler();

extern "C" constructor __init_array_start[];
extern "C" constructor __init_array_end[];

// Called by dos_start with DS = ES = SS = our data segment and the
// uninitialised data cleared.
extern "C" [[noreturn]] void dos_main(uint16_t psp) {
    clock_start();
    marker_text_restore();
    platform::setvect(BREAK_VECTOR, platform::isr_address(dos_break_handler));
    platform::setvect(CRITICAL_ERROR_VECTOR, platform::isr_address(dos_critical_error_handler));
    for (constructor *c = __init_array_start; c != __init_array_end; ++c)
        (*c)();
    read_program_path(psp);
    const int argc = split_tail(psp);
    cdrw::main(argc, arguments);
    platform::exit(0);
}
