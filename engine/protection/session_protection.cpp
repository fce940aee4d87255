// Session protection; see session_protection.h.
#include "engine/protection/session_protection.h"

#include <httpd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/core/globals.h"
#include "engine/logging/event_record.h"
#include "engine/logging/log_dispatch.h"
#include "engine/protection/shared_store.h"

namespace bw::protection {
namespace {

// Writable copy of the event's filter message: verdict handling edits the
// event's message in place when it carries a reference-ID placeholder.
char dos_filter_msg[] = "DoS stop service";

const ssite_t* serving_site() {
  if (site_list.sites == nullptr || velmont_site_index < 0 ||
      static_cast<size_t>(velmont_site_index) >= site_list.num_site) {
    return nullptr;
  }
  return &site_list.sites[velmont_site_index];
}

void fill_session_event(const ssite_t& site) {
  std::snprintf(matched_pattern, MATCHED_PATTERN_SIZE, "more then %d requests per %d sec", Dos_req_count,
                Dos_page_ival);
  event_log->block_msg = "Deny";
  event_log->filterstatus = 600;
  event_log->filter_msg = dos_filter_msg;
  sqlite_log_event_t& event = event_log->event;
  event.time = time(nullptr);
  event.category = "Session Protection";
  event.policy = "Deny";
  event.site_profile = site.display_name != nullptr ? site.display_name : "";
  event.matched_pattern = matched_pattern;
  event.text_len = 0;
  event.match_start = event.match_end = -1;
  event.subcategory = event.request_method = event.error_string = "";
  event.http_headers = event.text = event.reference_id = event.dest_url = "";
}

#ifdef BW_TEST_HOOKS
// Test builds only: a request whose URL carries this marker crashes the
// child inside the engine, so that the crash report can be checked in a
// real server.
void crash_if_asked() {
  if (std::strstr(destination_url, "/bw-test-hooks/segv") != nullptr) {
    volatile int* volatile nowhere = nullptr;  // opaque to the optimiser: a real fault
    *nowhere = 1;
  }
}
#endif

}  // namespace

int session_site_key(const ssites_t& model, int slot) {
  if (model.sites == nullptr || slot < 0 || static_cast<size_t>(slot) >= model.num_site) return slot;
  const char* id = model.sites[slot].id;
  if (id == nullptr || *id == '\0') return slot;
  // FNV-1a: the same identifier gives the same key in every process and
  // after a restart, whatever order each process loaded its site list in.
  uint32_t hash = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(id); *p != '\0'; ++p) {
    hash = (hash ^ *p) * 16777619u;
  }
  int key = static_cast<int>(hash & INT_MAX);
  return key < 2 ? key + 2 : key;
}

bool connection_client(const conn_rec* c, ClientAddress* client) {
  if (c == nullptr || c->client_addr == nullptr) return false;
  const apr_sockaddr_t* address = c->client_addr;
  if (address->family == AF_INET) {
    *client = ipv4_client(address->sa.sin.sin_addr);
    return true;
  }
  if (address->family == AF_INET6) {
    *client = ipv6_client(address->sa.sin6.sin6_addr);
    return true;
  }
  return false;
}

}  // namespace bw::protection

extern "C" {

int list_manage(conn_rec* c) {
  bw::protection::ClientAddress client;
  if (!bw::protection::connection_client(c, &client)) return bw::protection::FLOOD_PASS;
  const bw::protection::FloodLimits limits{Dos_req_count, Dos_page_ival, Dos_block_time};
  int site = bw::protection::session_site_key(site_list, velmont_site_index);
  switch (bw::protection::count_in_shared_store(client, site, limits)) {
    case bw::protection::StoreAnswer::block:
      return bw::protection::FLOOD_BLOCK;
    case bw::protection::StoreAnswer::pass:
      // A block this server stored while the store was away still holds.
      return bw::protection::blocked_locally(client, site) ? bw::protection::FLOOD_BLOCK
                                                           : bw::protection::FLOOD_PASS;
    case bw::protection::StoreAnswer::unavailable:
      break;  // no store configured, or it does not answer: count here
  }
  return bw::protection::flood_decision(client, site, limits, time(nullptr));
}

int check_session_per_site(conn_rec* c) {
#ifdef BW_TEST_HOOKS
  bw::protection::crash_if_asked();
#endif
  const ssite_t* site = bw::protection::serving_site();
  if (site == nullptr || (site->flags & SITE_SESSION_PROTECTION) == 0) return 0;
  if (list_manage(c) == bw::protection::FLOOD_PASS) return 0;
  velmont_all_logs_write(log_server_name, "[%s] \"-\" blocked DoS 1 \"Denial of Services\" \"stop service\" DoS",
                         ip_tolog != nullptr ? ip_tolog : "");
  bw::protection::fill_session_event(*site);
  return 1;
}

}  // extern "C"
