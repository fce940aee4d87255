// Attack-log storage: opening (with schema creation and upgrade) and the
// insert of every logged event.
//
// Server children inherit the parent's process-wide state across fork; a
// SQLite connection must not be used in a process other than the one that
// opened it. The insert therefore notices a pid change and opens a
// connection of its own once per process, instead of reopening (and
// re-checking the schema) for every event.
//
// Concurrent inserts wait for each other twice over: SQLite's busy timeout,
// and before it a blocking flock on "<db>.lock" that queues the writers of
// all processes. SQLite's busy handler polls with growing sleeps, so under
// a burst a waiting process can keep missing the lock until its timeout
// expires and the event is lost; the kernel wakes flock waiters as soon as
// the lock is free. The lock file needs only read access, so server
// children can use the file the root parent created.
#include "engine/logging/attack_log.h"
#include "engine/logging/attack_log_indexes.h"

#include "engine/logging/attack_log_state.h"
#include "engine/logging/sqlite_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bw::attacklog {
namespace {

constexpr char kCreateLog[] =
    "CREATE TABLE IF NOT EXISTS log(peer_ip TEXT, date INTEGER, gmt_diff INTEGER,"
    " match_start INTEGER, match_end INTEGER, server_name TEXT, category TEXT,"
    " subcategory TEXT, policy TEXT, client_ip TEXT, client_port TEXT, host_name TEXT,"
    " dest_url TEXT, request_method TEXT, site_profile TEXT, matched_pattern TEXT,"
    " error_string TEXT, reference_id TEXT, http_headers TEXT, text BLOB,"
    " severity INTEGER, site_id TEXT)";
constexpr char kCreateConfig[] = "CREATE TABLE IF NOT EXISTS config(version INTEGER)";
// One statement, so two processes opening a new file cannot both add it.
constexpr char kInsertVersion[] =
    "INSERT INTO config SELECT 7 WHERE NOT EXISTS (SELECT 1 FROM config)";
constexpr char kInsertEvent[] =
    "INSERT INTO log VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

void drop_statements(State& s) {
  set_query(nullptr);
  sqlite3_finalize(s.insert);
  s.insert = nullptr;
}

// Statements and the connection of another process are forgotten, not
// closed: closing them here could disturb that process's file locks.
void forget_inherited(State& s) {
  if (s.owner_pid == getpid()) return;
  if (s.db != nullptr) {
    s.query = nullptr;
    s.insert = nullptr;
    s.db = nullptr;
  }
  // A flock belongs to the open file, which the parent shares: this
  // process needs its own.
  if (s.writer_queue_fd >= 0) {
    close(s.writer_queue_fd);
    s.writer_queue_fd = -1;
  }
  s.owner_pid = getpid();  // what is left is this process's own
}

void close_writer_queue(State& s) {
  if (s.writer_queue_fd >= 0) close(s.writer_queue_fd);
  s.writer_queue_fd = -1;
}

// Without the lock file (a directory the process may not write) the
// writers rely on the busy timeout alone.
void ensure_writer_queue(State& s) {
  if (s.writer_queue_fd >= 0 || s.db_name.empty()) return;
  const std::string path = s.db_name + ".lock";
  s.writer_queue_fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (s.writer_queue_fd < 0) s.writer_queue_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

class WriterTurn {
 public:
  explicit WriterTurn(int fd) : fd_(fd) {
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~WriterTurn() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  WriterTurn(const WriterTurn&) = delete;
  WriterTurn& operator=(const WriterTurn&) = delete;

 private:
  int fd_;
};

int ensure_version_row(State& s) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(s.db, "SELECT * FROM config", -1, &raw, nullptr);
  sqlite::Stmt select(raw);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(select.get());
  if (rc == SQLITE_ROW) {
    s.config_seen = true;
    return SQLITE_OK;
  }
  if (rc != SQLITE_DONE) return rc;
  if (s.config_seen) return SQLITE_OK;
  return sqlite::exec(s.db, kInsertVersion);
}

int column_check(const char* sql) {
  State& s = state();
  if (s.db == nullptr) return SQLITE_MISUSE;
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(s.db, sql, -1, &raw, nullptr);
  sqlite::Stmt stmt(raw);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt.get());
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int open_connection(State& s, const std::string& name) {
  forget_inherited(s);
  if (s.db != nullptr) {
    drop_statements(s);
    sqlite3_close(s.db);
    s.db = nullptr;
  }
  if (name != s.db_name) {
    // What was seen of one file's config table says nothing about another's.
    s.config_seen = false;
    close_writer_queue(s);
  }
  s.db_name = name;
  sqlite3* db = nullptr;
  // The log directory belongs to the server's user while the parent opens
  // as root: a link planted there must not make root create or write a
  // file elsewhere.
  int rc = sqlite3_open_v2(name.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    s.open_error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return rc;
  }
  s.db = db;
  s.owner_pid = getpid();
  sqlite3_busy_timeout(db, sqlite::kBusyTimeoutMs);
  // Write-ahead logging: a commit appends the event and syncs once, where a
  // rollback journal syncs journal and database in turn; readers no longer
  // wait for writers. Kept by the file once set; where it cannot be set
  // (a read-only directory) the file keeps its mode.
  sqlite::exec(db, "PRAGMA journal_mode=WAL");

  if ((rc = sqlite::exec(db, kCreateLog)) != SQLITE_OK) return rc;
  if ((rc = sqlite::exec(db, kCreateConfig)) != SQLITE_OK) return rc;
  if ((rc = ensure_version_row(s)) != SQLITE_OK) return rc;
  // Databases of earlier releases lack the last two columns; appending
  // them in this order gives the current layout.
  if (check_exist_severity() != SQLITE_OK)
    sqlite::exec(db, "ALTER TABLE log ADD COLUMN severity INTEGER");
  if (check_exist_site_id() != SQLITE_OK &&
      (rc = sqlite::exec(db, "ALTER TABLE log ADD COLUMN site_id TEXT")) != SQLITE_OK)
    return rc;
  // Readers' indexes: a log that cannot take them (a full disk) still logs.
  for (const char* index : kIndexes) sqlite::exec(db, index);
  return SQLITE_OK;
}

int bind_text(sqlite3_stmt* stmt, int index, const char* value) {
  if (value == nullptr) return sqlite3_bind_null(stmt, index);
  return sqlite3_bind_text(stmt, index, value, static_cast<int>(std::strlen(value)), SQLITE_STATIC);
}

int bind_event(sqlite3_stmt* stmt, const sqlite_log_event_t& e) {
  const char* texts[] = {e.server_name, e.category,  e.subcategory,     e.policy,
                         e.client_ip,   e.client_port, e.host_name,     e.dest_url,
                         e.request_method, e.site_profile, e.matched_pattern, e.error_string,
                         e.reference_id, e.http_headers};
  int rc = bind_text(stmt, 1, e.peer_ip);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(stmt, 2, static_cast<int32_t>(e.time));
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(stmt, 3, sqlite::local_utc_offset(e.time));
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(stmt, 4, e.match_start);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(stmt, 5, e.match_end);
  int index = 6;
  for (const char* t : texts) {
    if (rc != SQLITE_OK) return rc;
    rc = bind_text(stmt, index++, t);
  }
  // A zero-length blob stays a blob (not NULL) so it reads back with length 0.
  const void* blob = e.text != nullptr ? static_cast<const void*>(e.text) : "";
  const int blob_len = e.text != nullptr ? static_cast<int>(e.text_len) : 0;
  if (rc == SQLITE_OK) rc = sqlite3_bind_blob(stmt, 20, blob, blob_len, SQLITE_STATIC);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(stmt, 21, e.severity);
  if (rc == SQLITE_OK) rc = bind_text(stmt, 22, e.site_id);
  return rc;
}

}  // namespace

State& state() {
  static State s;
  return s;
}

void set_query(sqlite3_stmt* stmt) {
  State& s = state();
  sqlite3_finalize(s.query);
  s.query = stmt;
}

void remember_error() {
  State& s = state();
  s.message = s.db != nullptr ? sqlite3_errmsg(s.db) : "attack log is not open";
}

}  // namespace bw::attacklog

using bw::attacklog::State;
using bw::attacklog::state;

extern "C" {

int velmont_sqlite3_open(const char* db_name) {
  if (db_name == nullptr) return SQLITE_MISUSE;
  State& s = state();
  const int rc = bw::attacklog::open_connection(s, std::string(db_name));
  // Made here so that the root parent creates it for the children.
  if (rc == SQLITE_OK) bw::attacklog::ensure_writer_queue(s);
  return rc;
}

int velmont_sqlite3_close(void) {
  State& s = state();
  bw::attacklog::forget_inherited(s);
  if (s.db == nullptr) return SQLITE_OK;
  bw::attacklog::drop_statements(s);
  const int rc = sqlite3_close(s.db);
  if (rc == SQLITE_OK) s.db = nullptr;
  bw::attacklog::close_writer_queue(s);
  return rc;
}

int velmont_sqlite3_insert_into_log_table(const sqlite_log_event_t* event) {
  if (event == nullptr) return SQLITE_MISUSE;
  State& s = state();
  bw::attacklog::forget_inherited(s);
  if (s.db_name.empty()) return SQLITE_MISUSE;
  // Events without a host name are not stored.
  if (event->host_name == nullptr || event->host_name[0] == '\0') return SQLITE_OK;
  // The process's first insert opens its connection inside its turn too:
  // the schema reads of an open outside the queue could starve behind a
  // steady stream of queued writers.
  bw::attacklog::ensure_writer_queue(s);
  bw::attacklog::WriterTurn turn(s.writer_queue_fd);
  if (s.db == nullptr) {
    const int rc = bw::attacklog::open_connection(s, s.db_name);
    if (s.db == nullptr) return rc;
  }
  if (s.insert == nullptr) {
    const int rc = sqlite3_prepare_v2(s.db, bw::attacklog::kInsertEvent, -1, &s.insert, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  int rc = bw::attacklog::bind_event(s.insert, *event);
  if (rc == SQLITE_OK) rc = bw::sqlite::step_in_write_transaction(s.db, s.insert);
  sqlite3_clear_bindings(s.insert);  // the bound text belongs to the caller
  return rc;
}

const char* velmont_sqlite3_errmsg(void) {
  State& s = state();
  if (s.db != nullptr) return sqlite3_errmsg(s.db);
  return s.open_error.empty() ? "attack log is not open" : s.open_error.c_str();
}

void velmont_sqlite3_free(const void* str) { sqlite3_free(const_cast<void*>(str)); }

int check_exist_severity(void) {
  return bw::attacklog::column_check("SELECT severity FROM log LIMIT 1");
}

int check_exist_site_id(void) {
  return bw::attacklog::column_check("SELECT site_id FROM log LIMIT 1");
}

}  // extern "C"
