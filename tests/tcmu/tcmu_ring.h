/* The TCMU command ring as the handler needs it, kept in C: the kernel's
   header is C only. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The mailbox version at the start of the mapped area. */
unsigned tcmu_ring_version(const void *map);
/* The entry at the ring's tail, or null when the kernel has put none there;
 *is_command says whether it is a command (not padding or a TMR). */
void *tcmu_ring_next(void *map, int *is_command);
/* Past the entry at the tail; tells nothing to the kernel yet. */
void tcmu_ring_advance(void *map, void *entry);

const uint8_t *tcmu_entry_cdb(void *map, const void *entry);
uint32_t tcmu_entry_iov_count(const void *entry);
uint8_t *tcmu_entry_iov_base(void *map, const void *entry, uint32_t index);
size_t tcmu_entry_iov_length(const void *entry, uint32_t index);
/* The command's status and sense data, over its request fields. */
void tcmu_entry_respond(void *entry, uint8_t status, const uint8_t *sense, size_t sense_length);

#ifdef __cplusplus
}
#endif
