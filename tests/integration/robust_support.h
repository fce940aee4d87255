// Shared pieces of the fault-injection tests: a server with one small
// profile, a load of benign and attack requests running beside the fault,
// and readers of what the server left behind (attack-log rows, error log).
#pragma once

#include <atomic>
#include <chrono>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/httpd.h"

namespace bw::test {

// The engine's page for a blocked request carries this text.
constexpr char kBlockedMarker[] = "BLOCKED ref ";
// The query that the profile's one rule blocks (and logs).
constexpr char kAttackTarget[] = "/index.html?q=robust-attack-marker";

// Replaces `path` in one step (written beside it, then renamed), as a
// publisher must while a server reads it.
void replace_file(const std::string& path, const std::string& content);

// Writes the global profile and the default profile "0" (the only site):
// one logged deny rule on the URI, session protection on with a limit the
// load never reaches. `display_name` tells versions apart.
void write_robust_profiles(const Httpd& httpd, const std::string& display_name = "robust");
// The default profile's path and the text of a good copy of it.
std::string default_profile_path(const Httpd& httpd);

// Requests from `threads` client threads until stopped: even requests are
// benign GETs of /index.html (expect 200), odd ones GETs of `attack` (expect
// the engine's page). Each request uses its own connection.
class Load {
 public:
  Load(int port, int threads, std::string attack = kAttackTarget);
  ~Load();
  void stop();

  int sent() const { return sent_; }
  int blocked() const { return blocked_; }
  int served() const { return served_; }
  // Requests that got no answer or a wrong one, with the first few described.
  int failures() const { return failures_; }
  // Of those, attacks that were let through with 200 (inspection was off).
  int missed() const { return missed_; }
  std::string failure_examples() const;
  // Reference IDs of the blocked responses with the time each arrived.
  struct Blocked {
    std::string reference_id;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Blocked> blocked_responses() const;

 private:
  void run(int id);

  int port_;
  std::string attack_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0}, served_{0}, blocked_{0}, failures_{0}, missed_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> examples_;
  std::vector<Blocked> blocked_ids_;
  std::vector<std::thread> threads_;
};

// Rows of the attack log's `log` table; -1 when it cannot be read.
int attack_log_rows(const Httpd& httpd);
// Reference IDs stored in the attack log.
std::set<std::string> stored_reference_ids(const Httpd& httpd);
// The blocked responses of `load` whose event is not in the attack log.
std::vector<Load::Blocked> lost_events(const Httpd& httpd, const Load& load);

// Lines of the error log that contain `text`.
int error_log_lines(const Httpd& httpd, const std::string& text);
// Lines the engine wrote itself (diagnostics on standard error, without
// httpd's "[date] [module:level]" prefix).
std::string engine_lines(const Httpd& httpd);
// Lines a child prints when it dies of a signal or the crash handler runs.
std::string crash_lines(const Httpd& httpd);

// Waits until the server answers a benign request, up to `seconds`.
bool serving(const Httpd& httpd, int seconds = 10);

}  // namespace bw::test
