// One process's connection to the shared store.
//
// Opened when the first count needs it and kept for the next ones: connect,
// AUTH with the configured user, SELECT the database, SCRIPT LOAD the count
// script, then one EVALSHA per count. When the store has forgotten the
// script (restarted, flushed, failed over) the count is sent once more with
// EVAL, which also caches it again.
//
// Every count has one budget, the configured timeout, covering whatever it
// needs: connecting, the set-up commands and the count itself. Each socket
// wait is limited to what is left of the budget, so a store that stops
// answering delays a request by at most the timeout. After any failure the
// connection is dropped; the next attempt opens a new one. The one retry
// inside a count is for a connection kept from before a store restart,
// which fails at once (end of file, reset) rather than by waiting.
//
// Nothing here throws on a store's answer: every reply is checked for its
// type before it is read, and a reply that is not what the command returns
// is a failure like any other.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/protection/shared_store_password.h"
#include "engine/protection/shared_store_script.h"
#include "engine/protection/shared_store_settings.h"

struct redisContext;

namespace bw::protection {

class StoreConnection {
 public:
  StoreConnection(SharedStoreSettings settings, StoreCredentials credentials);
  ~StoreConnection();
  StoreConnection(const StoreConnection&) = delete;
  StoreConnection& operator=(const StoreConnection&) = delete;

  // Runs one count. CountReply::failed with a one-line reason in *why (no
  // secret in it) when the store gave no proper answer within the budget.
  CountReply count(const CountCall& call, std::string* why);

  bool connected() const { return context_ != nullptr; }

 private:
  class Budget;
  struct ReplyDeleter {
    void operator()(void* reply) const;
  };
  using Reply = std::unique_ptr<struct redisReply, ReplyDeleter>;

  bool open(const Budget& budget, std::string* why);
  bool authenticate(const Budget& budget, std::string* why);
  bool select_database(const Budget& budget, std::string* why);
  bool load_script(const Budget& budget, std::string* why);
  CountReply run_count(const CountCall& call, const Budget& budget, std::string* why);
  // Sends one command and reads its reply; null with *why on a failure of
  // the connection (an error reply is a reply).
  Reply command(std::initializer_list<std::string_view> words, const Budget& budget, std::string* why);
  bool limit_waits(const Budget& budget, std::string* why);
  void drop();

  SharedStoreSettings settings_;
  StoreCredentials credentials_;
  redisContext* context_ = nullptr;
  long long socket_wait_us_ = 0;  // the wait limit now set on the socket
  bool failed_at_once_ = false;   // the last failure was an end of file or reset
  std::string script_sha_;
};

}  // namespace bw::protection
