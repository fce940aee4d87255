// Counting in the shared store, with the fallback to local counting; see
// shared_store.h.
#include "engine/protection/shared_store.h"

#include <cstdio>
#include <memory>
#include <string>

#include "engine/protection/shared_store_client.h"
#include "engine/protection/shared_store_script.h"

namespace bw::protection {
namespace {

struct StoreState {
  bool enabled = false;
  SharedStoreSettings settings;
  StoreCredentials credentials;
  std::unique_ptr<StoreConnection> connection;  // this process's, opened by its first count
  StoreHealth own_health;                       // when none is shared
  StoreHealth* health = &own_health;
};

StoreState& state() {
  static StoreState the_state;
  return the_state;
}

void write_to_stderr(StoreLogLevel, const char* line) {
  // One write per line, so lines of several processes do not interleave.
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

StoreLogSink log_sink = write_to_stderr;

void say(StoreLogLevel level, const std::string& line) { log_sink(level, line.c_str()); }

std::string line_about(const StoreState& s, const std::string& what) {
  return std::string(kSharedStoreDirective) + " " + s.settings.address + ": " + what;
}

}  // namespace

void configure_shared_store(SharedStoreSettings settings, StoreCredentials credentials, StoreHealth* health) {
  StoreState& s = state();
  s.connection.reset();
  s.settings = std::move(settings);
  s.credentials = std::move(credentials);
  s.own_health.down.store(0);
  s.own_health.next_try_ms.store(0);
  s.own_health.retry_ms.store(0);
  s.health = health != nullptr ? health : &s.own_health;
  s.enabled = true;
}

void disable_shared_store() {
  StoreState& s = state();
  s.enabled = false;
  s.connection.reset();
  s.credentials = StoreCredentials{};
  s.health = &s.own_health;
}

bool shared_store_enabled() { return state().enabled; }

void set_store_log_sink(StoreLogSink sink) { log_sink = sink != nullptr ? sink : write_to_stderr; }

StoreAnswer count_in_shared_store(const ClientAddress& client, int site_key, const FloodLimits& limits) noexcept {
  StoreState& s = state();
  if (!s.enabled) return StoreAnswer::unavailable;
  try {
    const StoreTry how = store_may_be_tried(s.health, monotonic_ms());
    if (how == StoreTry::none) return StoreAnswer::unavailable;
    if (s.connection == nullptr) s.connection = std::make_unique<StoreConnection>(s.settings, s.credentials);
    std::string why;
    const CountReply reply = s.connection->count(make_count_call(s.settings.prefix, client, site_key, limits), &why);
    if (reply == CountReply::failed) {
      if (note_store_failure(s.health, monotonic_ms())) {
        say(StoreLogLevel::error, line_about(s, why + "; counting locally until it answers again"));
      }
      return StoreAnswer::unavailable;
    }
    if (note_store_success(s.health, how)) say(StoreLogLevel::notice, line_about(s, "answers again; counting shared"));
    return reply == CountReply::block ? StoreAnswer::block : StoreAnswer::pass;
  } catch (...) {
    // Out of memory on the way: this request is counted locally, and a
    // connection left half-way through a command is not used again.
    s.connection.reset();
    return StoreAnswer::unavailable;
  }
}

}  // namespace bw::protection
