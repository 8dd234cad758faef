// What SG_IO returns: the ioctl's result and the header's status words
// beside the SCSI status and sense, and how the carrier reads them.
#pragma once

#include "ports/passthrough/carrier.h"
#include "ports/passthrough/scsi.h"

#include <scsi/sg.h>

#include <cstdint>
#include <string>

namespace sg {

using passthrough::SAM_CHECK_CONDITION;
using passthrough::STATUS_MASK;

// SG_IO's status words.
constexpr uint16_t HOST_NO_CONNECT = 0x01;  // DID_NO_CONNECT: the device is gone
constexpr uint16_t HOST_TIME_OUT = 0x03;    // DID_TIME_OUT
constexpr uint16_t DRIVER_BYTE_MASK = 0x0F; // the driver byte without suggestions
constexpr uint16_t DRIVER_TIME_OUT = 0x06;  // DRIVER_TIMEOUT
constexpr uint16_t DRIVER_SENSE = 0x08;     // sense data was written

// The data bytes the kernel moved, from its residual count.
uint32_t bytes_moved(const sg_io_hdr_t &header);

// What SG_IO returned for one command, as the kernel gave it: the ioctl's
// result, its errno, and the header with the statuses and residual count.
struct Result {
    int returned;
    int error; // errno when `returned` is -1
    const sg_io_hdr_t &header;
};

// The kernel's result said as the core's answer, whose sense buffer the
// header's sbp already filled; its words (result_words) in answer.system.
void say_result(const Result &result, passthrough::Answer &answer);

// The kernel's result as the command log shows it: the ioctl's return and
// errno, then the header's host, driver and SCSI status, sense length and
// residual count.
std::string result_words(const Result &result);

} // namespace sg
