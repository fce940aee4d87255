// Request-flood counting and the block decision.
//
// Each server process counts, per client address and site, the run of
// requests that follow one another closely (each less than the site's
// interval after the previous one seen by this process). The request that
// brings a run to the site's request count is refused and blocks the client
// for the site's block time in the shared table (dos_table.h), so every
// process refuses it; each request during a block is refused and pushes the
// block's end further out.
//
// The counters are a process-local array of 1000 entries, never shared and
// never cleared; when it is full the least recently used entry is reused,
// and a reused entry starts without a previous access time, so a new client
// is never refused because of another client's history. The shared table
// holds IPv4 addresses only: an IPv6 client is counted here but never stored
// in or looked up from the shared table.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <ctime>

extern "C" {

typedef struct DoS_local_t {
  struct in_addr ip;      // IPv4 client, network byte order (zero for IPv6)
  int site_index;         // site key the count belongs to
  long count;             // requests in the current run
  time_t last_access;     // previous request to this site; 0: none yet
  struct in6_addr ip6;    // IPv6 client (zero for IPv4)
  int is_ipv6;
} DoS_local_t;

DoS_local_t* dos_addr(void);
size_t dos_size(void);  // 1000

// Finds or creates the counter of an IPv4 client for a site and counts the
// request.
DoS_local_t* dos_update_entry(struct in_addr ip, int site_index);

}  // extern "C"

namespace bw::protection {

enum { DOS_LOCAL_ENTRIES = 1000 };

struct ClientAddress {
  bool is_ipv6 = false;
  in_addr v4{};
  in6_addr v6{};
};

ClientAddress ipv4_client(in_addr ip);
// A v4-mapped address (::ffff:a.b.c.d) is the IPv4 client it maps.
ClientAddress ipv6_client(const in6_addr& ip);

// The limits of the site serving the request.
struct FloodLimits {
  int request_count;  // requests in a run that trip the protection
  int page_interval;  // seconds between requests that continue a run
  int block_time;     // seconds a tripped client stays blocked
};

enum { FLOOD_BLOCK = 0, FLOOD_PASS = 1 };

// Counts the request and decides: FLOOD_BLOCK or FLOOD_PASS.
DoS_local_t* count_request(const ClientAddress& client, int site_index);
int flood_decision(const ClientAddress& client, int site_index, const FloodLimits& limits, time_t now);

// True when the shared-memory table holds a live block of the client for
// the site (IPv6 clients are never in it).
bool blocked_locally(const ClientAddress& client, int site_index);

// Zeroes the counters, as at process start.
void reset_request_counters();

}  // namespace bw::protection
