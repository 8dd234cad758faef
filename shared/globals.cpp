/*
 * Defines the state shared across namespace cdrw, all zero at program start.
 */
#include "globals.h"

namespace cdrw {

uint8_t com[PACKET_SIZE];
unsigned cur_io_type;
uint32_t byte_count_save;
uint8_t errorcode;

uint8_t receive_mem[RECEIVE_MEM_SIZE];

int rfd;
uint32_t filesize;
uint32_t memsize;

} // namespace cdrw
