// The register map of the current IDE position and the handshakes that come
// before every packet command.
#pragma once

#include "ide_regs.h"

namespace cdrw {

struct port_search {
    uint16_t ps_port; // channel base port
    uint16_t ms_port; // Drive/Head value; only the low byte is used
};

constexpr int POSITIONS = 4;
extern const port_search search_var[POSITIONS];

extern uint8_t drive_sel;

extern uint16_t ide_data_reg;
extern uint16_t ide_error;
extern uint16_t int_reason_reg;
extern uint16_t ide_byte_cnt;
extern uint16_t ide_byte_cnt_hi;
extern uint16_t ide_drv_sel;
extern uint16_t ide_status;
extern uint16_t ide_alt_7;

extern uint8_t ide_io_buffer[8];

// The wait in progress: the latest clock reading and its deadline, seconds.
extern float now_time;
extern float time_out;

// Ticks since program start in seconds, rounded to single precision.
float clock_seconds();

void set_all_port_value(uint16_t ps_port);
int wait_for_busy_low();
int wait_for_drq(uint16_t drqbit);
void write_task_files();

} // namespace cdrw
