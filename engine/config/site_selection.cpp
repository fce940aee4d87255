// Site selection over plain values (see site_selection.h).
#include "engine/config/site_selection.h"

#include <netdb.h>
#include <sys/socket.h>
#include <strings.h>
#include <time.h>

#include <cstring>
#include <string>

#include "engine/core/globals.h"

namespace bw {
namespace {

constexpr const char kDefaultSite[] = "0";

bool system_resolves(const char* host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0) return false;
  ::freeaddrinfo(found);
  return true;
}

HostResolver resolver = system_resolves;

long monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);  // served without a system call
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
LookupClock clock_ms = monotonic_ms;

// The answer for the current request; the hooks ask several times per
// request, and within one request the answer must not change.
struct ResolveMemo {
  bool valid = false;
  std::string host;
  bool resolves = false;
} memo;

// The choice for the current request: the hooks ask up to seven times per
// request with the same inputs. It is forgotten with the request, with a
// change of the model (its answer points into the slots) and with another
// resolver or clock. The Host value is compared by content too, in case
// its buffer was reused.
struct ChoiceMemo {
  bool valid = false;
  SiteRequest request;
  std::string host;
  SiteChoice choice{};
} last_choice;

bool same_inputs(const SiteRequest& a, const SiteRequest& b) {
  return a.host == b.host && a.local_ip == b.local_ip && a.server_hostname == b.server_hostname &&
         a.aliases == b.aliases && a.alias_count == b.alias_count;
}

const SiteChoice* kept_choice(const SiteRequest& request) {
  if (!last_choice.valid || !same_inputs(last_choice.request, request) ||
      std::strcmp(last_choice.host.c_str(), request.host) != 0)
    return nullptr;
  return &last_choice.choice;
}

void keep_choice(const SiteRequest& request, const SiteChoice& choice) {
  last_choice.request = request;
  last_choice.host = request.host;
  last_choice.choice = choice;
  last_choice.valid = true;
}

// Recent answers of this process: a name-service lookup costs system calls
// (and can take long), and the same few Host values come again and again.
// Fixed slots, no allocation; longer names are simply not kept.
struct CachedAnswer {
  char host[128];
  size_t length = 0;  // 0: free slot
  bool resolves = false;
  long expires_ms = 0;
  unsigned long stored = 0;  // insertion order: the oldest makes room
};
constexpr size_t kLookupCacheSlots = 16;
CachedAnswer lookup_cache[kLookupCacheSlots];
unsigned long insertions = 0;

void clear_lookup_cache() {
  for (CachedAnswer& slot : lookup_cache) slot.length = 0;
}

bool cached_lookup(const char* host) {
  const long now = clock_ms();
  const size_t length = std::strlen(host);
  CachedAnswer* victim = &lookup_cache[0];
  for (CachedAnswer& slot : lookup_cache) {
    if (slot.length == length && slot.expires_ms > now && std::memcmp(slot.host, host, length) == 0)
      return slot.resolves;
    if (victim->length != 0 && (slot.length == 0 || slot.stored < victim->stored))
      victim = &slot;  // a free slot, else the oldest
  }
  const bool resolves = resolver(host);
  if (length > 0 && length < sizeof victim->host) {
    std::memcpy(victim->host, host, length);
    victim->length = length;
    victim->resolves = resolves;
    victim->expires_ms = now + kLookupCacheMillis;
    victim->stored = ++insertions;
  }
  return resolves;
}

bool host_resolves(const char* host) {
  if (memo.valid && memo.host == host) return memo.resolves;
  memo.resolves = cached_lookup(host);
  memo.host = host;
  memo.valid = true;
  return memo.resolves;
}

const char* profile_name_of_slot(int slot) {
  if (site_list.sites == nullptr || static_cast<size_t>(slot) >= site_list.num_site) return kDefaultProfileName;
  const char* name = site_list.sites[slot].display_name;
  return name != nullptr ? name : "";  // loggers take a text, not null
}

// The canonical server name when `host` equals one of its aliases (any case).
const char* canonical_for_alias(const SiteRequest& request) {
  if (request.server_hostname == nullptr) return nullptr;
  for (size_t i = 0; i < request.alias_count; ++i) {
    const char* alias = request.aliases[i];
    if (alias != nullptr && ::strcasecmp(alias, request.host) == 0) return request.server_hostname;
  }
  return nullptr;
}

}  // namespace

SiteChoice choose_site(const SiteRequest& request) {
  if (request.host == nullptr) {
    velmont_site_index = 0;
    return {kDefaultSite, 0, request.local_ip, kDefaultSite, nullptr, kDefaultProfileName};
  }

  if (const SiteChoice* kept = kept_choice(request)) {
    velmont_site_index = kept->slot;
    return *kept;
  }

  SiteChoice choice{request.host, 0, request.host, request.host, nullptr, nullptr};
  if (!host_resolves(request.host)) {
    // Logged under the server's own address, but still looked up by name:
    // a listed site is protected whether or not its name resolves here.
    choice.host_tolog = request.local_ip;
    choice.event_site_id = kDefaultSite;
    choice.event_site_profile = kDefaultProfileName;
  }
  choice.event_host_name = choice.host_tolog;

  if (const char* canonical = canonical_for_alias(request)) {
    choice.name = canonical;
    choice.host_tolog = choice.event_site_id = choice.event_host_name = canonical;
  }

  if (find_host_in_list(choice.name)) {
    choice.event_site_profile = profile_name_of_slot(velmont_site_index);
  } else {
    choice.name = kDefaultSite;
    choice.event_site_profile = kDefaultProfileName;
  }
  choice.slot = velmont_site_index;
  keep_choice(request, choice);
  return choice;
}

void apply_site_settings(const char* name) {
  if (std::strcmp(name, kDefaultSite) == 0 || site_list.sites == nullptr) {
    site_is_disabled = def_is_disabled;
    testmode = def_test_mode;
    pci_compliance = def_pci_compliance;
    Dos_req_count = def_Dos_req_count;
    Dos_page_ival = def_Dos_page_ival;
    Dos_block_time = def_Dos_block_time;
    return;
  }
  const ssite_t& site = site_list.sites[velmont_site_index];
  site_is_disabled = (site.flags & SITE_DISABLED) != 0;
  testmode = (site.flags & SITE_TEST_MODE) != 0;
  pci_compliance = (site.flags & SITE_PCI_COMPLIANCE) != 0;
  Dos_req_count = site.session_protection.request_count;
  Dos_page_ival = site.session_protection.page_interval;
  Dos_block_time = site.session_protection.blocked_time * 60;  // minutes to seconds
}

void site_lookup_begin_request() { memo.valid = last_choice.valid = false; }

void site_model_changed() { last_choice.valid = false; }

void set_host_resolver(HostResolver r) {
  resolver = r != nullptr ? r : system_resolves;
  memo.valid = last_choice.valid = false;
  clear_lookup_cache();
}

void set_lookup_clock(LookupClock clock) {
  clock_ms = clock != nullptr ? clock : monotonic_ms;
  memo.valid = last_choice.valid = false;
  clear_lookup_cache();
}

}  // namespace bw

extern "C" int find_host_in_list(const char* host) {
  for (size_t i = 0; host != nullptr && i < site_list.num_site_list; ++i) {
    const ssite_list_t& entry = site_list.small_list[i];
    if (entry.site_id != nullptr && std::strcmp(entry.site_id, host) == 0) {
      velmont_site_index = (entry.use_default != 0 || i == 0) ? 0 : 1;
      return 1;
    }
  }
  velmont_site_index = 0;
  return 0;
}
