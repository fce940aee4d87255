// The count that every server process runs on the shared store: one
// server-side script, so counting a request, tripping the limit and
// honouring or extending a block are one atomic step and one round trip.
//
// Two keys per client and site:
//   <prefix>run:<site>:<client>    the length of the client's current run
//   <prefix>block:<site>:<client>  present while the client is blocked
//
// The window slides. Each counted request pushes the run key's expiry to
// the site's interval from now, so the count is the number of requests
// that followed one another less than the interval apart, wherever in the
// cluster they were served. That is the meaning the per-process counter
// gives the site settings (a run, flood_counter.h), now for the whole
// cluster, and it is what a client trickling just under the limit cannot
// game. A fixed window (one key per interval slot) would let a client send
// almost twice the count across a slot boundary and would change what the
// settings mean; a log of request times would cost memory per request.
//
// As in the per-process counter, the request that brings a run to the
// count is refused and blocks the client for the block time; every request
// during a block is refused and pushes its end out again, so a client is
// released only after staying quiet for the whole block time. The first
// request of a run is never refused, and a site with no interval never
// trips (the per-process counter behaves the same way).
#pragma once

#include <string>

#include "engine/protection/flood_counter.h"

struct redisReply;

namespace bw::protection {

extern const char kCountScript[];

// The keys and arguments of one count. Times are in milliseconds.
struct CountCall {
  std::string run_key;
  std::string block_key;
  long long trip_at = 0;      // run length that trips the limit; 0: never trips
  long long interval_ms = 0;  // run key's lifetime after each request
  long long block_ms = 0;     // block key's lifetime; 0: blocks are not stored
};

CountCall make_count_call(const std::string& prefix, const ClientAddress& client, int site_key,
                          const FloodLimits& limits);

// The client as it appears in keys: dotted IPv4 or RFC 5952 IPv6 text.
std::string client_key_text(const ClientAddress& client);

enum class CountReply { pass, block, failed };

// The script's answer: 1 pass, 0 block; anything else is `failed` with a
// one-line description in *why.
CountReply read_count_reply(const redisReply* reply, std::string* why);

// Up to `limit` bytes of a text from the store, with control characters
// replaced, fit for one log line.
std::string log_excerpt(const char* text, size_t length, size_t limit = 160);

}  // namespace bw::protection
