// Per-process request-flood counting; see flood_counter.h.
#include "engine/protection/flood_counter.h"

#include <cstring>

#include "engine/protection/dos_table.h"

namespace bw::protection {

// Zero-filled at process start: every entry looks unused (no access time).
DoS_local_t counters[DOS_LOCAL_ENTRIES];

namespace {

bool same_client(const DoS_local_t& entry, const ClientAddress& client) {
  // Only an entry of the same address family can match; for IPv6 all 16 address bytes are
  // compared.
  if (client.is_ipv6) return entry.is_ipv6 && std::memcmp(&entry.ip6, &client.v6, sizeof client.v6) == 0;
  return !entry.is_ipv6 && entry.ip.s_addr == client.v4.s_addr;
}

}  // namespace

ClientAddress ipv4_client(in_addr ip) {
  ClientAddress client;
  client.v4 = ip;
  return client;
}

ClientAddress ipv6_client(const in6_addr& ip) {
  if (IN6_IS_ADDR_V4MAPPED(&ip)) {
    in_addr v4{};
    // Bytes 12 to 15 of a v4-mapped address hold the IPv4 address, already in network byte order,
    // so the client is counted and blocked as that IPv4 client.
    std::memcpy(&v4.s_addr, &ip.s6_addr[12], sizeof v4.s_addr);
    return ipv4_client(v4);
  }
  ClientAddress client;
  client.is_ipv6 = true;
  client.v6 = ip;
  return client;
}

DoS_local_t* count_request(const ClientAddress& client, int site_index) {
  // Ties keep the earliest entry, so unused entries (access time 0) are taken in index order
  // before any used one is reused.
  DoS_local_t* least_recent = &counters[0];
  for (DoS_local_t& entry : counters) {
    if (entry.site_index == site_index && same_client(entry, client)) {
      ++entry.count;
      return &entry;
    }
    // The scan returns on a match, so the least recent entry matters only when the whole array has
    // been seen without one.
    if (entry.last_access < least_recent->last_access) least_recent = &entry;
  }
  // The new entry has last_access 0, so flood_decision sees a huge elapsed time and restarts the
  // run instead of refusing the request.
  DoS_local_t fresh{};
  fresh.is_ipv6 = client.is_ipv6 ? 1 : 0;
  fresh.ip = client.is_ipv6 ? in_addr{} : client.v4;
  if (client.is_ipv6) fresh.ip6 = client.v6;
  fresh.site_index = site_index;
  fresh.count = 1;
  *least_recent = fresh;
  return least_recent;
}

int flood_decision(const ClientAddress& client, int site_index, const FloodLimits& limits, time_t now) {
  DoS_t block{};
  block.expire = now + limits.block_time;
  block.ip = client.is_ipv6 ? in_addr{} : client.v4;
  block.site_index = site_index;

  DoS_local_t* counter = count_request(client, site_index);
  time_t elapsed = now - counter->last_access;
  // With request count 3 and interval 2, requests at 100, 101 and 102 give counts 1, 2 and 3, each
  // 1 second apart, so the one at 102 is refused.
  if (elapsed < limits.page_interval && counter->count >= limits.request_count) {
    counter->last_access = now;
    // A full table stores nothing; the request in hand is refused anyway.
    if (!client.is_ipv6) record_block(&block);
    return FLOOD_BLOCK;
  }
  // A gap of at least the interval starts a new run, with this request as its first.
  if (elapsed >= limits.page_interval) counter->count = 1;
  counter->last_access = now;

  if (client.is_ipv6 || DoS_get_entry_addr(client.v4, site_index) == nullptr) return FLOOD_PASS;
  // Blocked by this or another process: a request during the block extends it.
  DoS_update_entry(&block);
  return FLOOD_BLOCK;
}

bool blocked_locally(const ClientAddress& client, int site_index) {
  return !client.is_ipv6 && DoS_get_entry_addr(client.v4, site_index) != nullptr;
}

void reset_request_counters() { std::memset(counters, 0, sizeof counters); }

}  // namespace bw::protection

extern "C" {

DoS_local_t* dos_addr(void) { return bw::protection::counters; }
size_t dos_size(void) { return bw::protection::DOS_LOCAL_ENTRIES; }

DoS_local_t* dos_update_entry(struct in_addr ip, int site_index) {
  return bw::protection::count_request(bw::protection::ipv4_client(ip), site_index);
}

}  // extern "C"
