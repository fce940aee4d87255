// Shared pieces of the fault-injection tests (robust_support.h).
#include "robust_support.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/config/config_model.h"
#include "profile_fixture.h"

namespace bw::test {

using namespace std::chrono_literals;

void replace_file(const std::string& path, const std::string& content) {
  Httpd::write_file(path + ".tmp", content);
  std::rename((path + ".tmp").c_str(), path.c_str());
}

// Writes the denied page and the GUI file first, then the site profile and the globals. The two
// profiles are each written to a ".new" file, and only once both are written are they renamed into
// place. A failed write throws before any rename, so the profiles being served stay as they were.
void write_robust_profiles(const Httpd& httpd, const std::string& display_name) {
  // Also called under load: a block reads the page afresh, and must never
  // find it half written.
  replace_file(httpd.full_root() + "/etc/.gui", "/Brakewell\n");
  // Load::run takes the 19 characters right after kBlockedMarker as the reference ID, so the RID
  // placeholder must follow the marker with nothing in between.
  replace_file(httpd.full_root() + "/etc/.html/denied.html",
               std::string("<html><body>") + kBlockedMarker + "<%RID%></body></html>\n");
  TestGlobals global;
  global.on = 1;
  // Site "0" is the only site, and its profile is the 0.smf file that default_profile_path names.
  global.sites = {{"0", 1}};
  TestRule rule;
  rule.category = "Generic Attacks";
  rule.subcategory = "Robustness";
  // This matches the query of kAttackTarget in the raw URI, so every attack request of Load hits
  // this one rule.
  rule.searches = {{"robust-attack-marker", TEXT_UNPARSED_URI, "", 0}};
  TestSite site;
  site.id = "default";
  site.display_name = display_name;
  site.flags = SITE_DEFAULT_PROFILE | SITE_SESSION_PROTECTION;
  // Set far above what the load sends in a test, so session protection never blocks a benign
  // request.
  site.request_count = 1000000;
  site.page_interval = 1;
  site.blocked_time = 1;
  site.request_rules = {rule};
  // Written beside and renamed into place, as bwcompile publishes.
  const std::string path = default_profile_path(httpd);
  const std::string globals = httpd.full_root() + "/etc/velmont.gmf";
  std::string error;
  if (write_test_site(path + ".new", site, &error) != 0 || write_test_globals(globals + ".new", global, &error) != 0) {
    throw std::runtime_error("cannot write profiles: " + error);
  }
  // The mode is set before the rename, so a child never sees a published file it cannot read.
  for (const std::string& file : {path, globals}) {
    chmod((file + ".new").c_str(), 0644);
    std::rename((file + ".new").c_str(), file.c_str());
  }
}

std::string default_profile_path(const Httpd& httpd) { return httpd.full_root() + "/etc/smf/0.smf"; }

// Threads start at once and run until stop(). Each thread gets its index as its id.
Load::Load(int port, int threads, std::string attack) : port_(port), attack_(std::move(attack)) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(i); });
}

Load::~Load() { stop(); }

// Setting the flag lets each thread finish the request it has in flight before the join returns.
// The joinable check makes a second call, such as the one from the destructor, do nothing.
void Load::stop() {
  stop_ = true;
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

// n starts at the thread's id and grows by 2, so its parity never changes. Threads with even ids
// send only benign requests and threads with odd ids send only attacks. With 4 threads, 0 and 2
// ask for /index.html and 1 and 3 for the attack. With 1 thread, no attack is ever sent.
void Load::run(int id) {
  for (int n = id; !stop_; n += 2) {
    const bool attack = n % 2 == 1;
    ++sent_;
    HttpResponse r = http_get(port_, attack ? attack_ : std::string("/index.html"), {{"Host", "127.0.0.1"}});
    if (r.status != 0) ++served_;
    // The marker is looked for whatever the status. If the body ends within 19 bytes of the
    // marker, substr yields a shorter ID.
    const size_t marker = r.body.find(kBlockedMarker);
    const bool is_blocked = marker != std::string::npos;
    if (is_blocked) {
      ++blocked_;
      std::lock_guard<std::mutex> lock(mutex_);
      // The time is taken after the whole response has been read, so it can fall later than the
      // moment the server stored the event.
      blocked_ids_.push_back({r.body.substr(marker + std::strlen(kBlockedMarker), 19), std::chrono::steady_clock::now()});
    }
    // An attack counts as right only when it gets a 403 carrying the marker; a 403 without the
    // page is a failure. A benign request counts as right only with a 200.
    const bool right = attack ? (r.status == 403 && is_blocked) : r.status == 200;
    if (!right) {
      ++failures_;
      if (attack && r.status == 200) ++missed_;
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the first five failures are described, to keep messages short under a long load.
      if (examples_.size() < 5)
        examples_.push_back(std::string(attack ? "attack" : "benign") + " -> " + std::to_string(r.status) + " " +
                            r.status_line);
    }
  }
}

// Returns a copy taken under the lock, so callers can iterate while client threads still append.
std::vector<Load::Blocked> Load::blocked_responses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocked_ids_;
}

std::string Load::failure_examples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (const std::string& e : examples_) out += e + "\n";
  return out;
}

// Returns -1 when the file cannot be opened or the count query fails, for example while no log
// table exists yet.
int attack_log_rows(const Httpd& httpd) {
  sqlite3* db = nullptr;
  const std::string path = httpd.full_root() + "/log/Brakewell_db.bwb";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here too.
    sqlite3_close(db);
    return -1;
  }
  // Waits up to 10 s for a server child's write lock instead of failing with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 10000);
  int rows = -1;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM log", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    rows = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// A database that cannot be opened gives an empty set, the same as an empty log. Rows with a NULL
// reference_id are skipped.
std::set<std::string> stored_reference_ids(const Httpd& httpd) {
  std::set<std::string> ids;
  sqlite3* db = nullptr;
  const std::string path = httpd.full_root() + "/log/Brakewell_db.bwb";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT reference_id FROM log", -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* id = sqlite3_column_text(stmt, 0);
        if (id != nullptr) ids.insert(reinterpret_cast<const char*>(id));
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return ids;
}

std::vector<Load::Blocked> lost_events(const Httpd& httpd, const Load& load) {
  const std::set<std::string> stored = stored_reference_ids(httpd);
  std::vector<Load::Blocked> lost;
  for (const Load::Blocked& b : load.blocked_responses()) {
    if (stored.count(b.reference_id) == 0) lost.push_back(b);
  }
  return lost;
}

// With an empty text every line matches, because find("") returns 0, so error_log_lines(httpd, "")
// counts all lines.
int error_log_lines(const Httpd& httpd, const std::string& text) {
  std::istringstream log(httpd.error_log());
  int count = 0;
  for (std::string line; std::getline(log, line);) count += line.find(text) != std::string::npos;
  return count;
}

// Empty lines are dropped. Any other line that does not start with '[' is returned.
std::string engine_lines(const Httpd& httpd) {
  std::istringstream log(httpd.error_log());
  std::string found;
  for (std::string line; std::getline(log, line);) {
    if (!line.empty() && line[0] != '[') found += line + "\n";
  }
  return found;
}

std::string crash_lines(const Httpd& httpd) {
  std::istringstream log(httpd.error_log());
  std::string found;
  for (std::string line; std::getline(log, line);) {
    if (line.find("exit signal") != std::string::npos || line.find("Segmentation") != std::string::npos ||
        line.find("caught signal") != std::string::npos) {
      found += line + "\n";
    }
  }
  // Children open the crash file at start; only a written one means a crash.
  struct stat st {};
  // A crash file of size zero is ignored. Only content in it is reported.
  if (stat((httpd.full_root() + "/log/bt.txt").c_str(), &st) == 0 && st.st_size > 0) found += "bt.txt written\n";
  return found;
}

// Polls every 100 ms until a 200 arrives or the deadline passes. The default of 10 s allows
// roughly 100 tries.
bool serving(const Httpd& httpd, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (http_get(httpd.port(), "/index.html", {{"Host", "127.0.0.1"}}).status == 200) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace bw::test
