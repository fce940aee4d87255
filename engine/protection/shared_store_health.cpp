// The store's up/down state and its retry pauses; see shared_store_health.h.
#include "engine/protection/shared_store_health.h"

#include <sys/mman.h>

#include <algorithm>
#include <ctime>
#include <new>

namespace bw::protection {

StoreTry store_may_be_tried(StoreHealth* health, long long now_ms) {
  if (health->down.load(std::memory_order_acquire) == 0) return StoreTry::regular;
  long long due = health->next_try_ms.load(std::memory_order_acquire);
  if (now_ms < due) return StoreTry::none;
  const int pause = std::min(health->retry_ms.load(std::memory_order_relaxed) * 2, kLongestRetryMs);
  // Of the processes that find the try due, one wins the exchange; the
  // others go on counting locally.
  if (!health->next_try_ms.compare_exchange_strong(due, now_ms + pause, std::memory_order_acq_rel)) {
    return StoreTry::none;
  }
  health->retry_ms.store(pause, std::memory_order_relaxed);
  return StoreTry::retry;
}

bool note_store_failure(StoreHealth* health, long long now_ms) {
  int up = 0;
  if (!health->down.compare_exchange_strong(up, 1, std::memory_order_acq_rel)) return false;
  // A failed retry leaves the pause its claim set; only the first failure
  // after a good spell starts the pauses over.
  health->retry_ms.store(kFirstRetryMs, std::memory_order_relaxed);
  health->next_try_ms.store(now_ms + kFirstRetryMs, std::memory_order_release);
  return true;
}

bool note_store_success(StoreHealth* health, StoreTry how) {
  if (how != StoreTry::retry || health->down.load(std::memory_order_acquire) == 0) return false;
  int down = 1;
  return health->down.compare_exchange_strong(down, 0, std::memory_order_acq_rel);
}

StoreHealth* map_shared_health() {
  void* memory = ::mmap(nullptr, sizeof(StoreHealth), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  return new (memory) StoreHealth();
}

void release_shared_health(StoreHealth* health) {
  if (health == nullptr) return;
  health->~StoreHealth();
  ::munmap(health, sizeof(StoreHealth));
}

long long monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace bw::protection
