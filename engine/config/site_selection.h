// Site selection and the request settings that follow from it.
//
// A request is served by the site its Host header names when that name is in
// the global site list (after an alias of the virtual server is replaced by
// the server's canonical name); otherwise by the default security profile,
// site "0". The chosen name is also the base name of the profile file the
// request hook loads, and the slot is 0 for the default profile, for the
// first listed site and for listed sites marked to use slot 0, else 1.
//
// This file holds the decision over plain values; the httpd glue
// (site_hooks.cpp: get_site, site_settings) copies the request's Host header,
// local address and server names in and the log fields out.
//
// The Host value is resolved through the name service to decide what is
// logged. The hooks ask several times per request with the same inputs, so
// the answer and the choice are kept for the rest of the request (call
// bw::site_lookup_begin_request() at the start of every request), and the
// process keeps recent answers for kLookupCacheMillis.
#pragma once

#include <cstddef>

#include "engine/config/config_model.h"

extern "C" {

// 1 when `host` is in site_list's site list (byte-for-byte), else 0; sets
// velmont_site_index to the slot that serves it (0 when not found).
int find_host_in_list(const char* host);

}  // extern "C"

namespace bw {

// Logged name of the default security profile.
inline constexpr const char kDefaultProfileName[] = "Default Security Profile";

// What site selection reads from the request.
struct SiteRequest {
  const char* host = nullptr;             // Host header as received, port included; null if absent
  const char* local_ip = "";              // the connection's local address
  const char* server_hostname = nullptr;  // the virtual server's canonical name
  const char* const* aliases = nullptr;   // the virtual server's alias names
  size_t alias_count = 0;
};

// What it decided. Pointers borrow from the request, the model or constants.
struct SiteChoice {
  const char* name;                // returned by get_site: site name, or "0"
  int slot;                        // also stored in velmont_site_index
  const char* host_tolog;
  const char* event_site_id;
  const char* event_host_name;     // null: the event's host name is left as it was
  const char* event_site_profile;  // display name of the slot, never null
};

// Selects the site of the request from site_list; sets velmont_site_index.
SiteChoice choose_site(const SiteRequest& request);

// Copies the switches and flood limits of `name`'s profile (slot
// velmont_site_index) into the request settings, or the default-profile
// values (def_*) for "0".
void apply_site_settings(const char* name);

// How long a name-service answer is reused by later requests of a process.
inline constexpr long kLookupCacheMillis = 5000;

// Forgets the name-service answer and the choice of the previous request
// (recent answers of the process stay until they expire).
void site_lookup_begin_request();

// Forgets the choice kept for the current request, which points into the
// model's slots: the model's release and set-up functions call it.
void site_model_changed();

// Name-service check used for the Host value; tests replace it. Null
// restores the system resolver.
using HostResolver = bool (*)(const char* host);
void set_host_resolver(HostResolver resolver);

// Millisecond clock for the expiry of kept answers; tests replace it. Null
// restores the monotonic clock. Both setters forget every kept answer.
using LookupClock = long (*)();
void set_lookup_clock(LookupClock clock);

}  // namespace bw
