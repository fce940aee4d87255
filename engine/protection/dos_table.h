// The table of blocked clients, shared by every server process.
//
// A fixed array of 16-byte entries in the shared segment of shm_sync.h. An
// entry blocks one IPv4 address for one site until its expiry; a slot whose
// expiry has passed (a zero-filled one included) is free, so nothing ever
// has to delete an entry. Lookups read without the lock (an entry is only
// ever overwritten whole, under the lock); additions and updates take it.
// When the segment could not be created or attached every lookup finds
// nothing and every addition stores nothing.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdio>
#include <ctime>

extern "C" {

typedef struct DoS_t {
  time_t expire;       // end of the block, seconds since the epoch; live while now < expire
  struct in_addr ip;   // the blocked client, network byte order
  int site_index;      // the site the client is blocked for (see session_site_key)
} DoS_t;

int DoS_init(const char* path, int proj_id, size_t entries);
int DoS_attach(const char* path, int proj_id);
DoS_t* DoS_addr(void);
size_t DoS_size(void);  // entries

// First live entry for the address and site, or null. Does not lock.
DoS_t* DoS_get_entry_addr(struct in_addr ip, int site_index);
// First free slot, or null when every slot is live. Does not lock.
DoS_t* DoS_get_first_empty_addr(void);
// As DoS_get_entry_addr, also copying the entry to *out.
DoS_t* DoS_get_entry(struct in_addr ip, int site_index, DoS_t* out);

// Under the lock: store `entry` in the first free slot; null when full.
DoS_t* DoS_add_entry(const DoS_t* entry);
// Under the lock: overwrite the live entry with entry's address and site;
// null when there is none.
DoS_t* DoS_update_entry(const DoS_t* entry);
// Frees the live entry of `ip` for site 0.
DoS_t* DoS_delete_entry(struct in_addr ip);

// One "%s %d %s &&" group per live entry: address, site, expiry (local time).
void DoS_dump1(FILE* file);

}  // extern "C"

static_assert(sizeof(DoS_t) == 16, "the shared layout is 16 bytes per entry");

namespace bw::protection {

// The table operations on a given array and time, for the callers above and
// for tests that need an exact clock.
DoS_t* find_live_entry(DoS_t* table, size_t entries, in_addr ip, int site_index, time_t now);
DoS_t* find_free_slot(DoS_t* table, size_t entries, time_t now);

// Under the lock: extend the live entry with entry's address and site, or
// store `entry` in the first free slot. One live entry per client and site
// keeps a flood from filling the table with copies of the same block.
// Null when the client is not in the table and the table is full.
DoS_t* record_block(const DoS_t* entry);

}  // namespace bw::protection
