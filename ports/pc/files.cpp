// Files are the multiboot modules the loader placed in memory, named by the
// last word of each module's string (QEMU's -initrd "PATH NAME", GRUB's
// module PATH NAME) and looked up without regard to case, as DOS does. The
// multiboot command line is the utility's command line.
#include "platform/platform.h"
#include "ports/pc/pc_cpu.h"
#include "ports/pc/pc_hardware.h"

namespace pc {
namespace {

struct MultibootInfo {
    uint32_t flags;
    uint32_t mem_lower;
    uint32_t mem_upper;
    uint32_t boot_device;
    uint32_t cmdline;
    uint32_t mods_count;
    uint32_t mods_addr;
};

struct MultibootModule {
    uint32_t mod_start;
    uint32_t mod_end;
    uint32_t string;
    uint32_t reserved;
};
static_assert(sizeof(MultibootModule) == 16, "a multiboot module entry is 16 bytes");

struct Module {
    const uint8_t *data;
    uint32_t size;
    const char *name; // the module string's last word, in the loader's memory
    uint32_t name_length;
};

constexpr int MAX_MODULES = 16;
Module modules[MAX_MODULES];
int module_count;

constexpr unsigned COMMAND_LINE_SIZE = 512;
char command_line[COMMAND_LINE_SIZE];

struct OpenFile {
    const Module *module; // null while the slot is free
    uint32_t position;
};
constexpr int MAX_OPEN_FILES = 8;
// DOS hands out 5 and up: 0 to 4 are its standard devices.
constexpr int FIRST_HANDLE = 5;
OpenFile open_files[MAX_OPEN_FILES];

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Paths compare as DOS compares them: case does not count and either slash
// separates.
char fold(char c) {
    if (c == '/')
        return '\\';
    return static_cast<char>(platform::toupper(static_cast<unsigned char>(c)));
}

bool same_name(const char *path, const Module &module) {
    uint32_t i = 0;
    for (; i < module.name_length; ++i) {
        if (path[i] == '\0' || fold(path[i]) != fold(module.name[i]))
            return false;
    }
    return path[i] == '\0';
}

OpenFile *file_of(int handle) {
    const int slot = handle - FIRST_HANDLE;
    if (slot < 0 || slot >= MAX_OPEN_FILES || open_files[slot].module == nullptr)
        return nullptr;
    return &open_files[slot];
}

void add_module(const MultibootModule &entry) {
    if (module_count == MAX_MODULES || entry.mod_end < entry.mod_start)
        return;
    const char *text = reinterpret_cast<const char *>(entry.string);
    if (text == nullptr)
        text = "";
    // The name is the last word of the string.
    const char *name = text;
    uint32_t length = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (is_blank(*p))
            continue;
        if (p == text || is_blank(p[-1])) {
            name = p;
            length = 0;
        }
        ++length;
    }
    Module &module = modules[module_count++];
    module.data = reinterpret_cast<const uint8_t *>(entry.mod_start);
    module.size = entry.mod_end - entry.mod_start;
    module.name = name;
    module.name_length = length;
}

} // namespace

void files_setup(uint32_t multiboot_info) {
    const auto *info = reinterpret_cast<const MultibootInfo *>(multiboot_info);
    if (info->flags & MULTIBOOT_INFO_CMDLINE) {
        const char *text = reinterpret_cast<const char *>(info->cmdline);
        unsigned i = 0;
        for (; i + 1 < COMMAND_LINE_SIZE && text[i] != '\0'; ++i)
            command_line[i] = text[i];
        command_line[i] = '\0';
    }
    if (info->flags & MULTIBOOT_INFO_MODS) {
        const auto *entries = reinterpret_cast<const MultibootModule *>(info->mods_addr);
        for (uint32_t i = 0; i < info->mods_count; ++i)
            add_module(entries[i]);
    }
}

// Splits the command line in place. The first word, the kernel's own path,
// becomes argv[0] written with backslashes, the way the utility splits a
// DOS path; the module of the kernel file is found under it all the same.
// A loader that gave no command line at all still yields an argv[0]: the
// name of the first module, where the kernel's own file goes.
int command_line_words(char **words, int capacity) {
    if (command_line[0] == '\0' && module_count > 0) {
        const Module &own = modules[0];
        uint32_t i = 0;
        for (; i < own.name_length && i + 1 < COMMAND_LINE_SIZE; ++i)
            command_line[i] = own.name[i];
        command_line[i] = '\0';
    }
    int count = 0;
    char *p = command_line;
    while (count < capacity) {
        while (is_blank(*p))
            ++p;
        if (*p == '\0')
            break;
        words[count++] = p;
        while (*p != '\0' && !is_blank(*p))
            ++p;
        if (*p != '\0')
            *p++ = '\0';
    }
    if (count > 0) {
        for (char *c = words[0]; *c != '\0'; ++c) {
            if (*c == '/')
                *c = '\\';
        }
    }
    return count;
}

} // namespace pc

namespace platform {

int open(const char *path, int access) {
    using namespace pc;
    if (path == nullptr || (access & ~(OPEN_READ | OPEN_BINARY)) != 0 || !(access & OPEN_READ))
        return -1;
    const Module *found = nullptr;
    for (int i = 0; i < module_count && found == nullptr; ++i) {
        if (same_name(path, modules[i]))
            found = &modules[i];
    }
    if (found == nullptr)
        return -1;
    for (int slot = 0; slot < MAX_OPEN_FILES; ++slot) {
        if (open_files[slot].module == nullptr) {
            open_files[slot] = OpenFile{found, 0};
            return FIRST_HANDLE + slot;
        }
    }
    return -1;
}

int32_t read(int handle, void *buffer, uint32_t count) {
    pc::OpenFile *file = pc::file_of(handle);
    if (file == nullptr || buffer == nullptr)
        return -1;
    const uint32_t size = file->module->size;
    const uint32_t left = file->position < size ? size - file->position : 0;
    // The result is a signed count: never deliver more than it can say.
    uint32_t n = count < left ? count : left;
    if (n > 0x7FFFFFFFu)
        n = 0x7FFFFFFFu;
    memcpy(buffer, file->module->data + file->position, n);
    file->position += n;
    return static_cast<int32_t>(n);
}

int32_t lseek(int handle, int32_t offset, int whence) {
    pc::OpenFile *file = pc::file_of(handle);
    if (file == nullptr || whence != SEEK_FROM_START || offset < 0)
        return -1;
    file->position = static_cast<uint32_t>(offset);
    return offset;
}

uint32_t filelength(int handle) {
    const pc::OpenFile *file = pc::file_of(handle);
    return file == nullptr ? 0 : file->module->size;
}

int close(int handle) {
    pc::OpenFile *file = pc::file_of(handle);
    if (file == nullptr)
        return -1;
    file->module = nullptr;
    return 0;
}

} // namespace platform
