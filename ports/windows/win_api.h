// The few Windows declarations the SCSI pass-through carrier uses: the
// toolchain's own headers on Windows; elsewhere (the host tests of the
// carrier) a layer of our own with the same layout and values.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#include <windows.h>

#include <ntddscsi.h>
#include <winioctl.h>

namespace win {
using PassThroughDirect = SCSI_PASS_THROUGH_DIRECT;
using PropertyQuery = STORAGE_PROPERTY_QUERY;
using AdapterDescriptor = STORAGE_ADAPTER_DESCRIPTOR;
using ScsiAddress = SCSI_ADDRESS;
// The typed constants give both builds the same names, so the carrier never spells a Windows macro
// and compiles unchanged for the host tests.
constexpr uint32_t CONTROL_GET_ADDRESS = IOCTL_SCSI_GET_ADDRESS;
constexpr uint32_t CONTROL_PASS_THROUGH_DIRECT = IOCTL_SCSI_PASS_THROUGH_DIRECT;
constexpr uint32_t CONTROL_QUERY_PROPERTY = IOCTL_STORAGE_QUERY_PROPERTY;
constexpr uint32_t CONTROL_LOCK_VOLUME = FSCTL_LOCK_VOLUME;
constexpr uint32_t CONTROL_UNLOCK_VOLUME = FSCTL_UNLOCK_VOLUME;
constexpr int ADAPTER_PROPERTY = StorageAdapterProperty;
constexpr int STANDARD_QUERY = PropertyStandardQuery;
constexpr uint8_t DATA_OUT = SCSI_IOCTL_DATA_OUT;
constexpr uint8_t DATA_IN = SCSI_IOCTL_DATA_IN;
constexpr uint8_t DATA_NONE = SCSI_IOCTL_DATA_UNSPECIFIED;
constexpr unsigned TYPE_CDROM = DRIVE_CDROM;
constexpr unsigned TYPE_NO_ROOT_DIR = DRIVE_NO_ROOT_DIR;
} // namespace win

#else

namespace win {

struct PassThroughDirect {
    uint16_t Length;
    uint8_t ScsiStatus;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
    uint8_t CdbLength;
    // Carries a value both ways: carry puts the room for sense here, and after the call say_result
    // reads it as the length returned, cut to that room.
    uint8_t SenseInfoLength;
    uint8_t DataIn;
    uint32_t DataTransferLength;
    // Whole seconds; carry rounds its milliseconds up, so 1500 ms becomes 2 and a short limit
    // never becomes 0.
    uint32_t TimeOutValue;
    void *DataBuffer;
    // Counted in bytes from the start of the request, not a pointer, so the sense buffer must lie
    // in the same block that goes to the control call.
    uint32_t SenseInfoOffset;
    uint8_t Cdb[16];
};

struct PropertyQuery {
    int PropertyId;
    int QueryType;
    uint8_t AdditionalParameters[1];
};

struct AdapterDescriptor {
    uint32_t Version;
    uint32_t Size;
    uint32_t MaximumTransferLength;
    uint32_t MaximumPhysicalPages;
    // The alignment less one: data_alignment turns 0x1FFF into 8192, while 0x1FF gives 512 and is
    // raised to the 4096 minimum. A reply must reach the end of this field, 20 bytes, to count.
    uint32_t AlignmentMask;
    uint8_t AdapterUsesPio;
    uint8_t AdapterScansDown;
    uint8_t CommandQueueing;
    uint8_t AcceleratedTransfer;
    uint8_t BusType;
    uint16_t BusMajorVersion;
    uint16_t BusMinorVersion;
};

struct ScsiAddress {
    uint32_t Length;
    uint8_t PortNumber;
    uint8_t PathId;
    uint8_t TargetId;
    uint8_t Lun;
};

constexpr uint32_t CONTROL_GET_ADDRESS = 0x41018;
constexpr uint32_t CONTROL_PASS_THROUGH_DIRECT = 0x4D014;
constexpr uint32_t CONTROL_QUERY_PROPERTY = 0x2D1400;
constexpr uint32_t CONTROL_LOCK_VOLUME = 0x90018;
constexpr uint32_t CONTROL_UNLOCK_VOLUME = 0x9001C;
constexpr int ADAPTER_PROPERTY = 1;
constexpr int STANDARD_QUERY = 0;
// Directions are seen from the host, so out means towards the drive. Out is also 0, what a zeroed
// request holds, so each command has to set its direction.
constexpr uint8_t DATA_OUT = 0;
constexpr uint8_t DATA_IN = 1;
constexpr uint8_t DATA_NONE = 2;
constexpr unsigned TYPE_CDROM = 5;
constexpr unsigned TYPE_NO_ROOT_DIR = 1;

} // namespace win

#endif

namespace win {

// The system error codes the carrier tells apart.
constexpr uint32_t ERROR_CODE_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_CODE_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_CODE_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_CODE_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_CODE_NOT_SUPPORTED = 50;
// The one failure say_result reports as no answer from the drive, without a failure text.
constexpr uint32_t ERROR_CODE_SEM_TIMEOUT = 121;
constexpr uint32_t ERROR_CODE_NO_SUCH_DEVICE = 433;
constexpr uint32_t ERROR_CODE_DEVICE_NOT_CONNECTED = 1167;

} // namespace win
