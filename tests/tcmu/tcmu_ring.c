/*
 * Walks the command ring in the memory shared with the kernel and reads and answers its entries in
 * place. A caller takes the entry at the tail, reads its CDB and buffers, responds and then
 * advances. That order matters: the response overwrites the request, but leaves the header whose
 * length the advance needs.
 */
#include "tcmu_ring.h"

#include <linux/target_core_user.h>
#include <string.h>

static struct tcmu_mailbox *mailbox(void *map) {
    return (struct tcmu_mailbox *)map;
}

unsigned tcmu_ring_version(const void *map) {
    return ((const struct tcmu_mailbox *)map)->version;
}

void *tcmu_ring_next(void *map, int *is_command) {
    struct tcmu_mailbox *mb = mailbox(map);
    __sync_synchronize();
    if (mb->cmd_tail == mb->cmd_head)
        return NULL;
    /* cmd_tail counts bytes from the start of the command area, which lies cmdr_off into the map. */
    struct tcmu_cmd_entry *entry =
        (struct tcmu_cmd_entry *)((uint8_t *)map + mb->cmdr_off + mb->cmd_tail);
    *is_command = tcmu_hdr_get_op(entry->hdr.len_op) == TCMU_OP_CMD;
    return entry;
}

void tcmu_ring_advance(void *map, void *entry) {
    struct tcmu_mailbox *mb = mailbox(map);
    const struct tcmu_cmd_entry *e = (const struct tcmu_cmd_entry *)entry;
    /* The modulo wraps the tail: in a ring of 65536 bytes, 65408 plus an entry of 128 gives 0. */
    mb->cmd_tail = (mb->cmd_tail + tcmu_hdr_get_len(e->hdr.len_op)) % mb->cmdr_size;
    __sync_synchronize();
}

const uint8_t *tcmu_entry_cdb(void *map, const void *entry) {
    return (const uint8_t *)map + ((const struct tcmu_cmd_entry *)entry)->req.cdb_off;
}

uint32_t tcmu_entry_iov_count(const void *entry) {
    return ((const struct tcmu_cmd_entry *)entry)->req.iov_cnt;
}

uint8_t *tcmu_entry_iov_base(void *map, const void *entry, uint32_t index) {
    const struct tcmu_cmd_entry *e = (const struct tcmu_cmd_entry *)entry;
    /* iov_base holds an offset from the start of the map here, not a pointer. */
    return (uint8_t *)map + (uintptr_t)e->req.iov[index].iov_base;
}

size_t tcmu_entry_iov_length(const void *entry, uint32_t index) {
    return ((const struct tcmu_cmd_entry *)entry)->req.iov[index].iov_len;
}

void tcmu_entry_respond(void *entry, uint8_t status, const uint8_t *sense, size_t sense_length) {
    struct tcmu_cmd_entry *e = (struct tcmu_cmd_entry *)entry;
    memset(&e->rsp, 0, sizeof e->rsp);
    e->rsp.scsi_status = status;
    if (sense_length > TCMU_SENSE_BUFFERSIZE)
        sense_length = TCMU_SENSE_BUFFERSIZE;
    if (sense != NULL)
        memcpy(e->rsp.sense_buffer, sense, sense_length);
}
