// One ATAPI packet command on the current position: the command phase, the
// data phase in programmed I/O and the completion check.
#include "transport.h"

#include "../ide/irq.h"
#include "../ide/taskfile.h"
#include "../shared/progress.h"

namespace cdrw {

using namespace platform;

constexpr float PACKET_TIME_OUT = 2.0f;   // interrupt or DRQ after PACKET
constexpr float COMPLETE_TIME_OUT = 5.0f; // completion, and each data-in block
constexpr float DATA_OUT_TIME_OUT = 0.1f; // one wait of a data-out phase
constexpr int DATA_OUT_WAITS = 500;       // waits before each later phase change
constexpr uint32_t INDICATOR_STEP = 500;  // bytes remaining per indicator turn

// One data-in block is counted in 8-bit words.
constexpr uint16_t MAX_DATA_IN_BLOCK = 255 * 2;

static uint16_t read_block_byte_count() {
    const uint8_t high = inportb(ide_byte_cnt_hi);
    const uint8_t low = inportb(ide_byte_cnt);
    return static_cast<uint16_t>(high * 256 + low);
}

// Takes a block that does not fit off the data register without storing it,
// so that the drive is not left holding it.
static void discard_block(uint16_t byte_count) {
    for (uint16_t words = byte_count / 2; words > 0; --words)
        inport(ide_data_reg);
}

// The Status after an interrupt the caller's wait reported. While BSY is set
// no other bit of it, nor any other register, is valid: the interrupt was
// raised before the drive took up its present work (an "interrupt DRQ"
// drive's packet interrupt is still recorded when the first data wait
// starts), so the wait goes on, to its own deadline, for the interrupt that
// ends that work. Returns -1 when the deadline passes first.
static int status_after_interrupt() {
    for (;;) {
        const uint8_t status = inportb(ide_status);
        if ((status & STATUS_BSY) == 0)
            return status;
        if (!wait_for_int_resume())
            return -1;
    }
}

// Judges the completion from a Status already read; captures the error
// register when it fails.
static uint8_t completion_check(uint8_t status) {
    const uint8_t reason = inportb(int_reason_reg);
    if (reason == REASON_COMPLETE && (status & STATUS_CHECK) == 0)
        return 1;
    errorcode = inportb(ide_error);
    return 0;
}

int comen() {
    if (!wait_for_busy_low())
        return 0;
    if (!wait_for_drq(0))
        return 0;
    write_task_files();
    switch (wait_for_int_or_drq(PACKET_TIME_OUT)) {
    case 0:
        return 0;
    case 1:
        if (inportb(int_reason_reg) != REASON_PACKET)
            return 0;
        break;
    default: // DRQ seen: the drive waits for the packet
        break;
    }
    for (int k = 0; k < PACKET_SIZE / 2; ++k)
        outport(ide_data_reg, static_cast<uint16_t>(com[2 * k] + 256 * com[2 * k + 1]));
    return 1;
}

int send_atapi_cmd() {
    if (comen() != 1)
        return 0;
    switch (cur_io_type) {
    case IO_NONE: {
        if (!wait_for_int(COMPLETE_TIME_OUT))
            return 0;
        const int status = status_after_interrupt();
        if (status < 0)
            return 0;
        return completion_check(static_cast<uint8_t>(status)) == 1 ? 1 : 0;
    }
    case IO_DATA_IN:
        return GetTransferData() == 1 ? 1 : 0;
    case IO_DATA_OUT:
        return SendDataToDrive() == 1 ? 1 : 0;
    default:
        printf("Error in Configure !!\n");
        return 0;
    }
}

// A drive that announces a block larger than one 8-bit word count can hold,
// an empty block, or more data than receive_mem holds has left the protocol:
// the block is taken off the register and the command fails. The bytes are
// counted as announced, odd ones included, so that blocks of one byte (which
// move no word) cannot keep the phase going for ever; the count stays within
// its 16 bits because it never passes the buffer's size.
uint8_t GetTransferData() {
    uint16_t total_bytes = 0;
    uint8_t *mem_ptr = receive_mem;
    for (;;) {
        if (!wait_for_int(COMPLETE_TIME_OUT))
            return 0;
        const int status = status_after_interrupt();
        if (status < 0)
            return 0;
        if ((status & STATUS_DRQ) == 0) {
            if (total_bytes < byte_count_save)
                byte_count_save = total_bytes;
            return GetStatus();
        }
        if (inportb(int_reason_reg) != REASON_DATA_IN)
            return 0;
        if (inportb(ide_status) & STATUS_CHECK)
            return 0;
        const uint16_t byte_count_one_drq = read_block_byte_count();
        if (byte_count_one_drq == 0 || byte_count_one_drq > MAX_DATA_IN_BLOCK ||
            uint32_t{total_bytes} + byte_count_one_drq > RECEIVE_MEM_SIZE) {
            discard_block(byte_count_one_drq);
            return 0;
        }
        const uint8_t words = static_cast<uint8_t>(byte_count_one_drq / 2);
        insw(ide_data_reg, mem_ptr, words);
        mem_ptr += 2 * words;
        total_bytes = static_cast<uint16_t>(total_bytes + byte_count_one_drq);
    }
}

// A drive that asks for an empty block or for more than remains (or than
// receive_mem holds) fails the command before a word of it is sent: nothing
// that is not the caller's data goes out. A drive that ends the phase before
// it has taken the whole parameter list did not get what it was sent, though
// it shows no error (a firmware bank it would program in part): that fails
// the command too. So does a block of odd count, whose last byte goes out in
// no word: the bytes behind it then reach the drive one place early.
uint8_t SendDataToDrive() {
    uint32_t total_bytes_remain = byte_count_save;
    const uint8_t *mem_ptr = receive_mem;
    for (;;) {
        int status = -1;
        for (int timecount = 0; timecount < DATA_OUT_WAITS; ++timecount) {
            if (total_bytes_remain % INDICATOR_STEP == 0)
                ShowStatics(0);
            if (wait_for_int(DATA_OUT_TIME_OUT)) {
                status = status_after_interrupt();
                if (status >= 0)
                    break;
            }
            if (total_bytes_remain == byte_count_save)
                return 0;
        }
        if (status < 0) {
            // The waits ran out: the status is examined all the same.
            status = inportb(ide_status);
            if (status & STATUS_BSY)
                return 0;
        }
        if ((status & STATUS_DRQ) == 0) {
            const uint8_t completed = GetStatus();
            const uint32_t sent = static_cast<uint32_t>(mem_ptr - receive_mem);
            return total_bytes_remain == 0 && sent == byte_count_save ? completed : 0;
        }
        // Both registers are read before either is judged.
        const uint8_t int_status = inportb(int_reason_reg);
        const uint8_t status_again = inportb(ide_status);
        if (int_status != REASON_DATA_OUT || (status_again & STATUS_CHECK))
            return 0;
        const uint32_t byte_count_one_drq = read_block_byte_count();
        const uint32_t sent = static_cast<uint32_t>(mem_ptr - receive_mem);
        if (byte_count_one_drq == 0 || byte_count_one_drq > total_bytes_remain ||
            sent + byte_count_one_drq > RECEIVE_MEM_SIZE)
            return 0;
        total_bytes_remain -= byte_count_one_drq;
        outsw(ide_data_reg, mem_ptr, byte_count_one_drq / 2);
        mem_ptr += 2 * (byte_count_one_drq / 2);
    }
}

uint8_t GetStatus() {
    return completion_check(inportb(ide_status));
}

} // namespace cdrw
