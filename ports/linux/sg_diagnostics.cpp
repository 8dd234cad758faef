// What cdrwflash-sg's --list and command log say of the system: where a
// drive hangs (its SCSI address and host, and the bus the host is on, from
// the device's sysfs path), SG_IO's result in the kernel's own terms, and
// the running kernel.
#include "ports/linux/sg_state.h"
#include "ports/linux/sg_wire.h"
#include "ports/passthrough/carrier.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace sg {

namespace {

namespace fs = std::filesystem;

constexpr const char *DEVICES = "devices";
constexpr const char *HOST_PREFIX = "host";

// "scsi H:C:T:L, hostH on BUS" from the device's place below
// /sys/devices, as .../BUS/hostH/targetH:C:T/H:C:T:L.
std::string where_of(const std::string &generic) {
    const std::string name = fs::path(generic).filename().string();
    std::error_code error;
    const fs::path device = fs::canonical(
        fs::path(state().places.sysfs) / "class" / "scsi_generic" / name / "device", error);
    if (error)
        return "no place in sysfs";
    std::vector<std::string> parts;
    for (const fs::path &part : device)
        parts.push_back(part.string());
    size_t devices = parts.size();
    size_t host = parts.size();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == DEVICES && devices == parts.size())
            devices = i;
        if (parts[i].rfind(HOST_PREFIX, 0) == 0 && parts[i].size() > std::strlen(HOST_PREFIX) &&
            parts[i].find_first_not_of("0123456789", std::strlen(HOST_PREFIX)) == std::string::npos)
            host = i;
    }
    if (host == parts.size())
        return "scsi " + parts.back() + " on no SCSI host sysfs shows";
    std::string bus;
    for (size_t i = devices + 1; i < host; ++i)
        bus += (bus.empty() ? "" : "/") + parts[i];
    return "scsi " + parts.back() + ", " + parts[host] + " on " + (bus.empty() ? "?" : bus);
}

} // namespace

std::string result_words(const Result &result) {
    const sg_io_hdr_t &header = result.header;
    char text[160];
    std::snprintf(text, sizeof text,
                  "ioctl %d errno %d host 0x%02X driver 0x%02X status 0x%02X sb_len_wr %u "
                  "resid %d",
                  result.returned, result.returned < 0 ? result.error : 0, header.host_status,
                  header.driver_status, header.status, header.sb_len_wr, header.resid);
    return text;
}

std::string system_words() {
    struct utsname name {};
    if (::uname(&name) != 0)
        return "Linux (uname failed)";
    return std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
}

} // namespace sg

namespace passthrough {

Location drive_location(unsigned listed, unsigned) {
    const sg::Drive &drive = sg::state().listed[listed];
    Location location;
    location.names = drive.generic;
    if (!drive.block.empty())
        location.names += " " + drive.block;
    location.where = sg::where_of(drive.generic);
    return location;
}

} // namespace passthrough
