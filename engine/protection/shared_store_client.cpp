// One process's connection to the shared store; see shared_store_client.h.
#include "engine/protection/shared_store_client.h"

#include <fcntl.h>
#include <hiredis.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>


namespace bw::protection {
namespace {

// SCRIPT LOAD answers with the SHA1 digest of the script as 40 hex characters.
constexpr size_t kScriptShaLength = 40;
// Local work between the start of a count and its first socket wait; a
// wait limit this close to the whole budget is left as it is, which spares
// a system call on every count.
constexpr long long kBookkeepingSlackUs = 1000;

// For example, 1500000 us becomes 1 s and 500000 us.
timeval to_timeval(long long us) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return tv;
}

bool is_status_ok(const redisReply* reply) {
  return reply->type == REDIS_REPLY_STATUS && reply->len == 2 && std::memcmp(reply->str, "OK", 2) == 0;
}

bool is_sha(const redisReply* reply) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  return reply->type == REDIS_REPLY_STRING && reply->len == kScriptShaLength &&
         std::all_of(reply->str, reply->str + reply->len, hex);
}

bool is_noscript(const redisReply* reply) {
  return reply->type == REDIS_REPLY_ERROR && reply->len >= 8 && std::memcmp(reply->str, "NOSCRIPT", 8) == 0;
}

// What the store said instead of the expected answer, for a log line.
std::string answer_text(const redisReply* reply) {
  // Only error and status replies carry text worth logging; for other types just the type number
  // is given, so a reply's data never reaches the log.
  if (reply->type == REDIS_REPLY_ERROR || reply->type == REDIS_REPLY_STATUS) return log_excerpt(reply->str, reply->len);
  return "reply type " + std::to_string(reply->type);
}

}  // namespace

// The time one count may spend on the store, from its start.
class StoreConnection::Budget {
 public:
  // The end is fixed when the count starts; with a 200 ms timeout, whole_us_ is 200000 and every
  // later wait is measured against that end.
  explicit Budget(int timeout_ms)
      : whole_us_(static_cast<long long>(timeout_ms) * 1000), end_us_(now_us() + whole_us_) {}
  long long whole_us() const { return whole_us_; }
  // Negative once the budget is spent.
  long long left_us() const { return end_us_ - now_us(); }
  int timeout_ms() const { return static_cast<int>(whole_us_ / 1000); }

 private:
  // A monotonic clock, so a change of the wall clock neither stretches nor cuts the budget.
  static long long now_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  }
  long long whole_us_;
  long long end_us_;
};

void StoreConnection::ReplyDeleter::operator()(void* reply) const { freeReplyObject(reply); }

StoreConnection::StoreConnection(SharedStoreSettings settings, StoreCredentials credentials)
    : settings_(std::move(settings)), credentials_(std::move(credentials)) {}

StoreConnection::~StoreConnection() { drop(); }

// Clearing the digest makes the next open load the script again; zeroing the wait limit forgets
// what was set on the old socket.
void StoreConnection::drop() {
  if (context_ != nullptr) redisFree(context_);
  context_ = nullptr;
  socket_wait_us_ = 0;
  script_sha_.clear();
}

bool StoreConnection::limit_waits(const Budget& budget, std::string* why) {
  const long long left = budget.left_us();
  if (left <= 0) {
    *why = "no answer within " + std::to_string(budget.timeout_ms()) + " ms";
    return false;
  }
  // With a 200000 us budget and 1000 us slack, 199500 us left sets the whole 200000, while 150000
  // left sets 150000. An unchanged limit skips the redisSetTimeout call.
  const long long wait = left >= budget.whole_us() - kBookkeepingSlackUs ? budget.whole_us() : left;
  if (wait == socket_wait_us_) return true;
  if (redisSetTimeout(context_, to_timeval(wait)) != REDIS_OK) {
    *why = std::string("cannot set the socket timeout: ") + context_->errstr;
    return false;
  }
  socket_wait_us_ = wait;
  return true;
}

StoreConnection::Reply StoreConnection::command(std::initializer_list<std::string_view> words, const Budget& budget,
                                                std::string* why) {
  // Cleared on every command, so the flag describes only the latest failure.
  failed_at_once_ = false;
  constexpr size_t kMaxWords = 8;  // EVALSHA and EVAL with their two keys and three arguments
  if (words.size() > kMaxWords) {
    *why = "a command of " + std::to_string(words.size()) + " words";
    return nullptr;
  }
  if (!limit_waits(budget, why)) return nullptr;
  const char* argv[kMaxWords];
  size_t lengths[kMaxWords];
  int argc = 0;
  for (std::string_view word : words) {
    argv[argc] = word.data();
    lengths[argc++] = word.size();
  }
  // Cleared so the errno read after a failed call comes from this command.
  errno = 0;
  void* reply = redisCommandArgv(context_, argc, argv, lengths);
  if (reply != nullptr) return Reply(static_cast<redisReply*>(reply));
  const int error = errno;
  // End of file, reset or broken pipe mean the socket was already dead; a timeout does not count
  // as such a failure.
  failed_at_once_ = context_->err == REDIS_ERR_EOF ||
                    (context_->err == REDIS_ERR_IO && (error == ECONNRESET || error == EPIPE));
  // EAGAIN or EWOULDBLOCK here is the socket wait limit running out.
  if (context_->err == REDIS_ERR_IO && (error == EAGAIN || error == EWOULDBLOCK)) {
    *why = "no answer within " + std::to_string(budget.timeout_ms()) + " ms";
  } else if (context_->err == REDIS_ERR_EOF) {
    *why = "the store closed the connection";
  } else {
    *why = std::string("connection failed: ") + context_->errstr;
  }
  return nullptr;
}

bool StoreConnection::open(const Budget& budget, std::string* why) {
  const long long left = budget.left_us();
  if (left <= 0) {
    *why = "no answer within " + std::to_string(budget.timeout_ms()) + " ms";
    return false;
  }
  // The connect may use all that is left of the budget.
  const timeval wait = to_timeval(left);
  if (settings_.transport == StoreTransport::unix_socket) {
    context_ = redisConnectUnixWithTimeout(settings_.socket_path.c_str(), wait);
  } else {
    // The address resolved from the host is preferred when there is one.
    const std::string& host = settings_.host_address.empty() ? settings_.host : settings_.host_address;
    context_ = redisConnectWithTimeout(host.c_str(), settings_.port, wait);
  }
  if (context_ == nullptr) {
    *why = "cannot allocate a connection";
    return false;
  }
  // On a failed connect the context still exists and is freed by drop.
  if (context_->err != 0) {
    *why = std::string("cannot connect: ") + context_->errstr;
    drop();
    return false;
  }
  // The server runs CGI programs from this process: none of them may
  // inherit a connection that is logged in to the store.
  if (::fcntl(context_->fd, F_SETFD, FD_CLOEXEC) != 0) {
    *why = std::string("cannot mark the connection close-on-exec: ") + std::strerror(errno);
    // The context is left open here; count drops it because the result stays failed.
    return false;
  }
  // No wait limit equals -1, so the first command always sets one.
  socket_wait_us_ = -1;  // whatever the connect left on the socket, set it
  // Each step runs only if the previous one succeeded, so the script is loaded on an authenticated
  // connection with the right database selected.
  return authenticate(budget, why) && select_database(budget, why) && load_script(budget, why);
}

bool StoreConnection::authenticate(const Budget& budget, std::string* why) {
  // With a username the two-word form of AUTH is sent; with none, the password alone.
  if (credentials_.password.empty()) return true;
  Reply reply = credentials_.username.empty()
                    ? command({"AUTH", credentials_.password}, budget, why)
                    : command({"AUTH", credentials_.username, credentials_.password}, budget, why);
  if (reply == nullptr) return false;
  if (is_status_ok(reply.get())) return true;
  *why = "refused the password from " + settings_.password_file + " (" + answer_text(reply.get()) + ")";
  return false;
}

bool StoreConnection::select_database(const Budget& budget, std::string* why) {
  // Database 0 is the one a new connection starts on, so no SELECT is sent.
  if (settings_.db == 0) return true;
  Reply reply = command({"SELECT", std::to_string(settings_.db)}, budget, why);
  if (reply == nullptr) return false;
  if (is_status_ok(reply.get())) return true;
  *why = "cannot select database " + std::to_string(settings_.db) + " (" + answer_text(reply.get()) + ")";
  return false;
}

bool StoreConnection::load_script(const Budget& budget, std::string* why) {
  Reply reply = command({"SCRIPT", "LOAD", kCountScript}, budget, why);
  if (reply == nullptr) return false;
  if (is_sha(reply.get())) {
    // Kept for every EVALSHA until drop clears it.
    script_sha_.assign(reply->str, reply->len);
    return true;
  }
  *why = "cannot load the count script (" + answer_text(reply.get()) + ")";
  return false;
}

CountReply StoreConnection::run_count(const CountCall& call, const Budget& budget, std::string* why) {
  const std::string trip_at = std::to_string(call.trip_at);
  const std::string interval = std::to_string(call.interval_ms);
  const std::string block = std::to_string(call.block_ms);
  Reply reply =
      command({"EVALSHA", script_sha_, "2", call.run_key, call.block_key, trip_at, interval, block}, budget, why);
  // NOSCRIPT means the store no longer has the script under that digest, so the full source is
  // sent once, within the same budget.
  if (reply != nullptr && is_noscript(reply.get())) {
    reply = command({"EVAL", kCountScript, "2", call.run_key, call.block_key, trip_at, interval, block}, budget, why);
  }
  // Any other reply, error replies included, goes to read_count_reply to be judged.
  if (reply == nullptr) return CountReply::failed;
  return read_count_reply(reply.get(), why);
}

CountReply StoreConnection::count(const CountCall& call, std::string* why) {
  // One budget per count, shared by opening, the set-up commands, the count and any retry.
  const Budget budget(settings_.timeout_ms);
  const bool kept = context_ != nullptr;
  CountReply result = CountReply::failed;
  if (kept || open(budget, why)) result = run_count(call, budget, why);
  // Only a connection kept from an earlier count and dead at once is retried; a connection opened
  // during this count that fails is not.
  if (result == CountReply::failed && kept && failed_at_once_) {
    // Kept from before the store restarted: one new connection, in what is
    // left of the same budget.
    drop();
    if (open(budget, why)) result = run_count(call, budget, why);
  }
  // After any failure the connection is closed, so the next count opens a new one.
  if (result == CountReply::failed) drop();
  return result;
}

}  // namespace bw::protection
