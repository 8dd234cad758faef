// The transfer state the port transport defines for itself, for the build
// that does not link it.
#include "atapi/transport.h"

namespace cdrw {

uint8_t com[PACKET_SIZE];
unsigned cur_io_type;
uint32_t byte_count_save;
uint8_t receive_mem[RECEIVE_MEM_SIZE];
uint8_t errorcode;

} // namespace cdrw
