// The register map of the current IDE position and the handshakes that come
// before every packet command.
#include "taskfile.h"

#include "../shared/globals.h"

namespace cdrw {

using namespace platform;

// clang-format off
const port_search search_var[POSITIONS] = {
    // ps_port       ms_port
    {PRIMARY_BASE, SELECT_MASTER},   // 0 primary master
    {PRIMARY_BASE, SELECT_SLAVE},    // 1 primary slave
    {SECONDARY_BASE, SELECT_MASTER}, // 2 secondary master
    {SECONDARY_BASE, SELECT_SLAVE},  // 3 secondary slave
};
// clang-format on

uint8_t drive_sel;

uint16_t ide_data_reg;
uint16_t ide_error;
uint16_t int_reason_reg;
uint16_t ide_byte_cnt;
uint16_t ide_byte_cnt_hi;
uint16_t ide_drv_sel;
uint16_t ide_status;
uint16_t ide_alt_7;

uint8_t ide_io_buffer[8];

float now_time;
float time_out;

constexpr double TICKS_PER_SECOND = 18.2;
constexpr float BUSY_TIME_OUT = 2.0f;
constexpr float DRQ_TIME_OUT = 1.0f;

float clock_seconds() {
    return static_cast<float>(static_cast<double>(clock()) / TICKS_PER_SECOND);
}

void set_all_port_value(uint16_t ps_port) {
    ide_data_reg = ps_port + REG_DATA;
    ide_error = ps_port + REG_ERROR;
    int_reason_reg = ps_port + REG_INT_REASON;
    ide_byte_cnt = ps_port + REG_BYTE_COUNT_LOW;
    ide_byte_cnt_hi = ps_port + REG_BYTE_COUNT_HIGH;
    ide_drv_sel = ps_port + REG_DRIVE_HEAD;
    ide_status = ps_port + REG_STATUS;
    ide_alt_7 = ps_port + REG_DRIVE_ADDRESS;
}

// Selects the drive, then waits up to 2 s for BSY to clear.
int wait_for_busy_low() {
    outportb(ide_drv_sel, drive_sel);
    now_time = clock_seconds();
    time_out = now_time + BUSY_TIME_OUT;
    for (;;) {
        if ((inportb(ide_status) & STATUS_BSY) == 0)
            return 1;
        now_time = clock_seconds();
        if (!(now_time < time_out))
            return 0;
    }
}

// Waits up to 1 s for DRQ to be set (drqbit 1) or clear (any other value).
// While BSY is set the other Status bits are not valid: a busy drive may
// show any of them, so only a reading with BSY clear counts.
int wait_for_drq(uint16_t drqbit) {
    const uint8_t wanted = drqbit == 1 ? STATUS_DRQ : 0;
    now_time = clock_seconds();
    time_out = now_time + DRQ_TIME_OUT;
    for (;;) {
        if ((inportb(ide_status) & (STATUS_BSY | STATUS_DRQ)) == wanted)
            return 1;
        now_time = clock_seconds();
        if (!(now_time < time_out))
            return 0;
    }
}

// Issues PACKET with the byte count limit; the Command write starts it.
// Features is written too: whatever a BIOS or driver left there (for either
// device, since task-file writes reach both) would otherwise ask the drive
// for DMA or an overlapped transfer.
void write_task_files() {
    ide_io_buffer[REG_ERROR] = FEATURES_PIO;
    outportb(ide_error, ide_io_buffer[REG_ERROR]);
    ide_io_buffer[REG_BYTE_COUNT_LOW] = static_cast<uint8_t>(byte_count_save);
    ide_io_buffer[REG_BYTE_COUNT_HIGH] = static_cast<uint8_t>(byte_count_save >> 8);
    ide_io_buffer[REG_DRIVE_HEAD] = drive_sel;
    ide_io_buffer[REG_STATUS] = CMD_PACKET;
    for (uint16_t reg = REG_BYTE_COUNT_LOW; reg <= REG_STATUS; ++reg)
        outportb(ide_byte_cnt + (reg - REG_BYTE_COUNT_LOW), ide_io_buffer[reg]);
}

} // namespace cdrw
