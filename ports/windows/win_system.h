// What answers cdrwflash-win's calls to Windows: the system itself, or a
// test's drive model. One method per call, with the call's own arguments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace win {

using Handle = void *; // null: none

class System {
  public:
    virtual ~System() = default;
    // As CreateFile of `path` for reading and writing, shared for both,
    // opening what exists: a handle, or null with `error` set.
    virtual Handle open(const std::string &path, uint32_t &error) = 0;
    // As DeviceIoControl: true, or false with `error` set.
    virtual bool control(Handle handle, uint32_t code, void *in, uint32_t in_size, void *out,
                         uint32_t out_size, uint32_t &returned, uint32_t &error) = 0;
    virtual void close(Handle handle) = 0;
    // As GetLogicalDrives: bit 0 for A:.
    virtual uint32_t logical_drives() = 0;
    // As GetDriveType of the root "X:\".
    virtual unsigned drive_type(const std::string &root) = 0;
    // The system's text for an error code, without a final full stop.
    virtual std::string error_text(uint32_t error) = 0;
    // As GetModuleFileName of the running program: its path; empty when
    // Windows does not say.
    virtual std::string module_path() = 0;
};

// Windows itself (the Windows build only).
std::unique_ptr<System> windows_system();

} // namespace win
