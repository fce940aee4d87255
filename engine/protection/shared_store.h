// Request counting and blocks shared by every server of a cluster.
//
// Off unless the server configuration names a store (BrakewellSharedStore,
// shared_store_settings.h); then session protection asks the store first
// and counts locally only when the store does not answer. The pieces:
// shared_store_settings.h (the directive's words), shared_store_password.h
// (the credentials file), shared_store_script.h (the atomic count and what
// the window means), shared_store_client.h (this process's connection with
// its time budget) and shared_store_health.h (the fallback state the
// server's processes share).
//
// The configuration is process-wide, set in the parent while httpd reads
// its configuration and inherited by the children it forks afterwards; the
// connection is each process's own and is opened by its first count.
#pragma once

#include "engine/protection/flood_counter.h"
#include "engine/protection/shared_store_health.h"
#include "engine/protection/shared_store_password.h"
#include "engine/protection/shared_store_settings.h"

namespace bw::protection {

enum class StoreAnswer { pass, block, unavailable };

enum class StoreLogLevel { error, notice };
using StoreLogSink = void (*)(StoreLogLevel level, const char* line);

// From now on counts go to this store. `health` is the state shared with
// the processes forked later (map_shared_health); null keeps it to this
// process.
void configure_shared_store(SharedStoreSettings settings, StoreCredentials credentials, StoreHealth* health);
// Back to counting locally only; closes this process's connection.
void disable_shared_store();
bool shared_store_enabled();

// Where the two lines about the store (gone, back) are written; null
// restores the default, standard error (httpd's error log).
void set_store_log_sink(StoreLogSink sink);

// Counts the request of `client` for the site in the store and answers
// whether to refuse it. `unavailable` when no store is configured, when the
// store is resting after a failure, or when it gave no proper answer in
// time: the caller then counts locally. Never throws.
StoreAnswer count_in_shared_store(const ClientAddress& client, int site_key, const FloodLimits& limits) noexcept;

}  // namespace bw::protection
