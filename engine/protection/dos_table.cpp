// Table of blocked clients in the shared segment; see dos_table.h.
#include "engine/protection/dos_table.h"

#include <arpa/inet.h>

#include <cstring>

#include "engine/protection/shm_sync.h"

namespace bw::protection {

// A linear scan returning the first entry that is live at now and matches both address and site;
// an expired entry with the same address and site is passed over.
DoS_t* find_live_entry(DoS_t* table, size_t entries, in_addr ip, int site_index, time_t now) {
  if (table == nullptr) return nullptr;
  for (size_t i = 0; i < entries; ++i) {
    DoS_t* entry = &table[i];
    if (entry->expire > now && entry->ip.s_addr == ip.s_addr && entry->site_index == site_index) return entry;
  }
  return nullptr;
}

DoS_t* find_free_slot(DoS_t* table, size_t entries, time_t now) {
  if (table == nullptr) return nullptr;
  for (size_t i = 0; i < entries; ++i) {
    // expire <= now covers both expired entries and never-used, zero-filled ones.
    if (table[i].expire <= now) return &table[i];
  }
  return nullptr;
}

}  // namespace bw::protection

namespace {

// Holds the table lock for a scope. A failed take is only reported by the
// -1 of shm_sync_lock; the operation goes on, as it would without a table
// lock at all, and the release is skipped by shm_sync_unlock itself.
class TableLock {
 public:
  TableLock() { shm_sync_lock(); }
  ~TableLock() { shm_sync_unlock(); }
  // Not copyable, so no copy can release the lock a second time.
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

}  // namespace

extern "C" {

int DoS_init(const char* path, int proj_id, size_t entries) {
  // The segment holds entries * 16 bytes; DoS_size divides the segment size back by sizeof(DoS_t).
  return shm_sync_init(path, proj_id, entries * sizeof(DoS_t));
}

int DoS_attach(const char* path, int proj_id) { return shm_sync_attach(path, proj_id); }

DoS_t* DoS_addr(void) { return static_cast<DoS_t*>(shm_sync_addr()); }

// 0 before a successful init or attach, so every lookup scans nothing.
size_t DoS_size(void) { return DoS_addr() == nullptr ? 0 : shm_sync_size() / sizeof(DoS_t); }

DoS_t* DoS_get_entry_addr(struct in_addr ip, int site_index) {
  return bw::protection::find_live_entry(DoS_addr(), DoS_size(), ip, site_index, time(nullptr));
}

DoS_t* DoS_get_first_empty_addr(void) {
  return bw::protection::find_free_slot(DoS_addr(), DoS_size(), time(nullptr));
}

DoS_t* DoS_get_entry(struct in_addr ip, int site_index, DoS_t* out) {
  DoS_t* entry = DoS_get_entry_addr(ip, site_index);
  // *out is written only when an entry is found; otherwise it keeps its old contents.
  if (entry != nullptr && out != nullptr) std::memcpy(out, entry, sizeof(DoS_t));
  return entry;
}

DoS_t* DoS_add_entry(const DoS_t* entry) {
  if (DoS_addr() == nullptr || entry == nullptr) return nullptr;
  // The lock is held across the free-slot search and the copy, so two processes cannot both pick
  // the same slot.
  TableLock lock;
  DoS_t* slot = DoS_get_first_empty_addr();
  if (slot != nullptr) std::memcpy(slot, entry, sizeof(DoS_t));
  return slot;
}

DoS_t* DoS_update_entry(const DoS_t* entry) {
  if (DoS_addr() == nullptr || entry == nullptr) return nullptr;
  TableLock lock;
  // entry's own expire is copied too, so an update can extend, shorten or end the block.
  DoS_t* slot = DoS_get_entry_addr(entry->ip, entry->site_index);
  if (slot != nullptr) std::memcpy(slot, entry, sizeof(DoS_t));
  return slot;
}

}  // extern "C"

namespace bw::protection {

DoS_t* record_block(const DoS_t* entry) {
  if (DoS_addr() == nullptr || entry == nullptr) return nullptr;
  TableLock lock;
  time_t now = time(nullptr);
  // One now serves both searches, so an entry cannot count as live for the first and free for the
  // second.
  DoS_t* slot = find_live_entry(DoS_addr(), DoS_size(), entry->ip, entry->site_index, now);
  // A new slot is taken only when the client has no live entry for this site.
  if (slot == nullptr) slot = find_free_slot(DoS_addr(), DoS_size(), now);
  if (slot != nullptr) std::memcpy(slot, entry, sizeof(DoS_t));
  return slot;
}

}  // namespace bw::protection

extern "C" {

DoS_t* DoS_delete_entry(struct in_addr ip) {
  // cleared has expire 0, so writing it over the live entry makes that slot free at once; its
  // site_index is 0, so only a site-0 entry matches.
  DoS_t cleared{};
  cleared.ip = ip;
  return DoS_update_entry(&cleared);
}

void DoS_dump1(FILE* file) {
  DoS_t* table = DoS_addr();
  if (table == nullptr || file == nullptr) return;
  time_t now = time(nullptr);
  for (size_t i = 0, n = DoS_size(); i < n; ++i) {
    // Each entry is read once into a local copy; only live ones are printed, their expiry as
    // day-month-year hour:minute in local time.
    DoS_t entry = table[i];
    if (entry.expire <= now) continue;
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &entry.ip, address, sizeof address);
    char expiry[32] = "";
    struct tm local {};
    localtime_r(&entry.expire, &local);
    strftime(expiry, sizeof expiry, "%d-%m-%y %H:%M", &local);
    std::fprintf(file, "%s %d %s &&", address, entry.site_index, expiry);
  }
}

}  // extern "C"
