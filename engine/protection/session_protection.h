// Session protection: refusing a client that sends requests to a site too
// fast.
//
// Rule evaluation asks check_session_per_site once per evaluation phase,
// before the first rule that is not a whitelist rule. For a site with
// SITE_SESSION_PROTECTION the request is counted (flood_counter.h) under the
// site's limits (Dos_req_count, Dos_page_ival, Dos_block_time); a client that
// completes a run, or is in a block recorded by any process, is refused. The
// answer 1 comes with the event record filled for a "Session Protection"
// event, which verdict handling completes and logs. When the server
// configuration names a shared store (shared_store.h), counts and blocks
// live there for every server of the cluster, and the local counting is
// what takes over while the store does not answer.
//
// Counts and blocks are keyed by a value that identifies the site across
// processes and restarts (session_site_key), not by the profile slot: every
// listed site other than the first is served from slot 1, and keying by the
// slot would let a block on one of them refuse the client on all of them.
#pragma once

#include "engine/config/config_model.h"
#include "engine/protection/flood_counter.h"

struct conn_rec;

extern "C" {

// 1 when the request must be refused, 0 otherwise.
int check_session_per_site(struct conn_rec* c);
// The counting and blocking step: 0 = block, 1 = pass.
int list_manage(struct conn_rec* c);

}  // extern "C"

namespace bw::protection {

// The key of the site served from `slot`: a hash of the profile identifier
// in [2, INT_MAX], or the slot number itself for a profile without one.
int session_site_key(const ssites_t& model, int slot);

// The connection's client. False when the connection has no IPv4 or IPv6
// client address.
bool connection_client(const struct conn_rec* c, ClientAddress* client);

}  // namespace bw::protection
