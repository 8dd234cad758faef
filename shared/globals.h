// The utility's data that more than one layer reads or writes: the transfer
// state of the next packet command with the one data buffer, and the image
// file. It sits below every layer, so that each reaches it without including
// the layer that writes it.
#pragma once

#include "../platform/platform.h"

namespace cdrw {

// Data phases, in the coding of cur_io_type.
constexpr unsigned IO_NONE = 0;
constexpr unsigned IO_DATA_IN = 1;
constexpr unsigned IO_DATA_OUT = 2;

constexpr int PACKET_SIZE = 12;
constexpr uint32_t RECEIVE_MEM_SIZE = 40960;

// The next packet command: prepared by the catalogue and the bank transfer,
// consumed by the transport; the IDE layer writes the byte count limit from
// byte_count_save.
extern uint8_t com[PACKET_SIZE];
extern unsigned cur_io_type;
extern uint32_t byte_count_save;
extern uint8_t errorcode; // set by the transport's completion check

// The one data buffer: the bank search's chunks, INQUIRY and MODE SENSE data,
// every bank.
extern uint8_t receive_mem[RECEIVE_MEM_SIZE];

// The image file, opened and measured by the start-up.
extern int rfd;
extern uint32_t filesize;
extern uint32_t memsize; // parameter length of a MODE SELECT sent by its code

} // namespace cdrw
