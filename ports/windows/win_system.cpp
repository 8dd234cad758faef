// Windows itself behind the back end's calls.
#include "ports/windows/win_system.h"
#include "ports/windows/wide_text.h"
#include "ports/windows/win_api.h"

namespace win {

namespace {

// Passes calls to the Win32 functions behind them and turns their results into the interface's
// terms: null or false with an error code, or plain text. It keeps no state of its own, so a
// handle from open stays open until the caller gives it to close.
class WindowsSystem : public System {
  public:
    Handle open(const std::string &path, uint32_t &error) override {
        const HANDLE handle =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        // CreateFile fails with INVALID_HANDLE_VALUE, which is not null, so it is mapped to the
        // null that means no handle; on success `error` is left as it was.
        if (handle == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return nullptr;
        }
        return handle;
    }
    bool control(Handle handle, uint32_t code, void *in, uint32_t in_size, void *out,
                 uint32_t out_size, uint32_t &returned, uint32_t &error) override {
        DWORD count = 0;
        const BOOL done =
            DeviceIoControl(handle, code, in, in_size, out, out_size, &count, nullptr);
        returned = count;
        // Read before another call can replace the thread's last error.
        error = done ? 0 : GetLastError();
        return done != FALSE;
    }
    void close(Handle handle) override { CloseHandle(handle); }
    uint32_t logical_drives() override { return GetLogicalDrives(); }
    unsigned drive_type(const std::string &root) override { return GetDriveTypeA(root.c_str()); }
    std::string error_text(uint32_t error) override {
        char text[256];
        // Inserts are ignored because no arguments are passed for placeholders such as %1.
        const DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
        std::string message(text, length);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                    message.back() == '.' || message.back() == ' '))
            message.pop_back();
        // A failed lookup has length 0 and lands here too: code 5 would read "error 5".
        if (message.empty())
            message = "error " + std::to_string(error);
        return message;
    }
    // However long: the image inside is read from it.
    std::string module_path() override {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD size = static_cast<DWORD>(path.size());
            const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
            if (length == 0)
                return std::string();
            // A path that fits returns its length without the terminator, so below size; a
            // truncated one returns size itself, and the room grows from 260 to 520 and on.
            if (length < size) {
                path.resize(length);
                return win::utf8_text(path.c_str());
            }
            path.resize(path.size() * 2);
        }
    }
};

} // namespace

std::unique_ptr<System> windows_system() {
    return std::make_unique<WindowsSystem>();
}

} // namespace win
