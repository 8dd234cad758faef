// What cdrwflash-win's --list and command log say of the system: where a
// drive hangs (the adapter, bus, target and logical unit IOCTL_SCSI_GET_ADDRESS
// reports), the pass-through's result in Windows' own terms, and the
// running Windows.
#include "ports/passthrough/carrier.h"
#include "ports/windows/win_api.h"
#include "ports/windows/win_state.h"

#include <cstdio>

namespace win {

std::string result_words(const Result &result) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "BOOL %d GetLastError %u ScsiStatus 0x%02X SenseInfoLength %u "
                  "DataTransferLength %u",
                  result.done ? 1 : 0, static_cast<unsigned>(result.done ? 0 : result.error),
                  result.request.ScsiStatus, result.request.SenseInfoLength,
                  static_cast<unsigned>(result.request.DataTransferLength));
    return text;
}

#if defined(_WIN32)

// RtlGetVersion, which says the version a manifest-less program is not
// told by GetVersionEx; under Wine, ntdll's wine_get_version too.
std::string system_words() {
    using GetVersion = LONG(WINAPI *)(OSVERSIONINFOW *);
    using WineVersion = const char *(*)();
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr)
        return "Windows (no ntdll.dll)";
    std::string words = "Windows";
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const auto get_version = reinterpret_cast<GetVersion>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version != nullptr && get_version(&info) == 0)
        words += " " + std::to_string(info.dwMajorVersion) + "." +
                 std::to_string(info.dwMinorVersion) + " build " +
                 std::to_string(info.dwBuildNumber);
    const auto wine = reinterpret_cast<WineVersion>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "wine_get_version")));
    if (wine != nullptr)
        words += std::string(" (Wine ") + wine() + ")";
    return words;
}

#else

// The carrier built for the host tests runs on no Windows.
std::string system_words() {
    return "Windows, as the host tests play it";
}

#endif

} // namespace win

namespace passthrough {

Location drive_location(unsigned listed, unsigned position) {
    win::State &st = win::state();
    Location location;
    location.names = win::drive_name(st.listed[listed]);
    const win::Drive &drive = st.drives[position];
    if (drive.handle == nullptr) {
        location.where = "a place not known: the drive could not be opened";
        return location;
    }
    win::ScsiAddress address{};
    uint32_t returned = 0;
    uint32_t error = 0;
    if (!st.system->control(drive.handle, win::CONTROL_GET_ADDRESS, nullptr, 0, &address,
                            sizeof address, returned, error) ||
        returned < sizeof address) {
        location.where = "a place Windows does not say (" +
                         (error != 0 ? st.system->error_text(error) : std::string("no address")) +
                         ")";
        return location;
    }
    location.where = "adapter " + std::to_string(address.PortNumber) + ", bus " +
                     std::to_string(address.PathId) + ", target " +
                     std::to_string(address.TargetId) + ", lun " + std::to_string(address.Lun);
    return location;
}

} // namespace passthrough
