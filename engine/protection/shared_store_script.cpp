// The count script and its keys; see shared_store_script.h.
#include "engine/protection/shared_store_script.h"

#include <arpa/inet.h>
#include <hiredis.h>

#include <algorithm>

namespace bw::protection {

// KEYS[1] run, KEYS[2] block; ARGV[1] trip_at, ARGV[2] interval_ms,
// ARGV[3] block_ms. Answers 0 (refuse) or 1 (pass).
const char kCountScript[] =
    "local trip_at = tonumber(ARGV[1])\n"
    "local block_ms = tonumber(ARGV[3])\n"
    "if trip_at > 0 then\n"
    "  local run = redis.call('INCR', KEYS[1])\n"
    "  redis.call('PEXPIRE', KEYS[1], ARGV[2])\n"
    "  if run >= trip_at then\n"
    "    if block_ms > 0 then redis.call('SET', KEYS[2], '1', 'PX', ARGV[3]) end\n"
    "    return 0\n"
    "  end\n"
    "end\n"
    "if redis.call('EXISTS', KEYS[2]) == 1 then\n"
    "  if block_ms > 0 then redis.call('PEXPIRE', KEYS[2], ARGV[3]) end\n"
    "  return 0\n"
    "end\n"
    "return 1\n";

// inet_ntop gives the standard text of the stored address, so every process formats one client
// alike; the buffer fits the longest IPv6 text.
std::string client_key_text(const ClientAddress& client) {
  char text[INET6_ADDRSTRLEN] = "";
  if (client.is_ipv6) {
    inet_ntop(AF_INET6, &client.v6, text, sizeof text);
  } else {
    inet_ntop(AF_INET, &client.v4, text, sizeof text);
  }
  return text;
}

CountCall make_count_call(const std::string& prefix, const ClientAddress& client, int site_key,
                          const FloodLimits& limits) {
  const std::string suffix = std::to_string(site_key) + ":" + client_key_text(client);
  CountCall call;
  call.run_key = prefix + "run:" + suffix;
  call.block_key = prefix + "block:" + suffix;
  // The per-process counter starts a run with the first request and never
  // refuses it, and with no interval it never sees a run at all.
  if (limits.page_interval > 0) {
    // A count below 2 is raised to 2 so a run's first request passes: count 1 with a 3 s interval
    // gives trip_at 2 and interval_ms 3000. With no interval both stay 0 and the script never
    // counts.
    call.trip_at = std::max(limits.request_count, 2);
    call.interval_ms = static_cast<long long>(limits.page_interval) * 1000;
  }
  // A negative block time becomes 0, which the script takes as no stored block.
  call.block_ms = static_cast<long long>(std::max(limits.block_time, 0)) * 1000;
  return call;
}

// Null text gives an empty result; bytes below 0x20 and DEL become spaces so a store error cannot
// break the log line, and "..." marks a cut.
std::string log_excerpt(const char* text, size_t length, size_t limit) {
  std::string out(text != nullptr ? text : "", text != nullptr ? std::min(length, limit) : 0);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  if (text != nullptr && length > limit) out += "...";
  return out;
}

CountReply read_count_reply(const redisReply* reply, std::string* why) {
  if (reply == nullptr) {
    *why = "no answer to the count";
    return CountReply::failed;
  }
  // Only the integers 0 and 1 are answers; an error reply is quoted through log_excerpt, and other
  // integers and types are named by value.
  if (reply->type == REDIS_REPLY_INTEGER && (reply->integer == 0 || reply->integer == 1)) {
    return reply->integer == 1 ? CountReply::pass : CountReply::block;
  }
  if (reply->type == REDIS_REPLY_ERROR) {
    *why = "the count failed: " + log_excerpt(reply->str, reply->len);
  } else if (reply->type == REDIS_REPLY_INTEGER) {
    *why = "unexpected answer to the count: " + std::to_string(reply->integer);
  } else {
    *why = "unexpected answer to the count (reply type " + std::to_string(reply->type) + ")";
  }
  return CountReply::failed;
}

}  // namespace bw::protection
