// Whether the shared store answers, as every process of one server sees it.
//
// The store fails open: while it does not answer, each process counts by
// itself and blocks in the shared-memory table, as without a store. The
// state is shared by all processes of a server (an anonymous shared mapping
// made by the parent before the children are forked), so that the server
// says once that the store is gone and once that it is back, and so that
// while it is gone only one request at a time, after a growing pause, pays
// the price of trying it again. Each process keeps its own connection
// (shared_store_client.h).
//
// Times are milliseconds of CLOCK_MONOTONIC, which every process on the
// machine reads alike.
#pragma once

#include <atomic>

namespace bw::protection {

inline constexpr int kFirstRetryMs = 500;
inline constexpr int kLongestRetryMs = 5000;

struct StoreHealth {
  std::atomic<int> down{0};
  std::atomic<long long> next_try_ms{0};  // while down: no process tries before this
  std::atomic<int> retry_ms{0};           // while down: the pause that led to next_try_ms
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the state is shared between processes without a lock");

enum class StoreTry {
  none,     // count locally
  regular,  // the store is up
  retry,    // the store is down and this caller claimed the next try
};

// Whether this process may talk to the store now: always while it is up;
// while it is down, only the one caller that claims the next try (whose
// claim also doubles the pause before the one after, up to kLongestRetryMs).
StoreTry store_may_be_tried(StoreHealth* health, long long now_ms);

// The store failed. True for the caller that took it from up to down, which
// says so in the error log; the first retry follows kFirstRetryMs later.
bool note_store_failure(StoreHealth* health, long long now_ms);

// The store answered. Only a retry ends an outage: a count that was already
// under way when another process found the store gone proves nothing about
// it now, and letting it end the outage would make the state flap on a
// store that answers some counts and not others. True for the caller that
// took the store from down to up.
bool note_store_success(StoreHealth* health, StoreTry how);

// A StoreHealth in memory that later forks share, or null (errno set) when
// the system refuses the mapping. Released by release_shared_health.
StoreHealth* map_shared_health();
void release_shared_health(StoreHealth* health);

long long monotonic_ms();

}  // namespace bw::protection
