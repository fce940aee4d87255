// Audit-log database: open with schema creation, insert, and reading the
// records of a period.
#include "engine/logging/audit_log.h"

#include "engine/logging/sqlite_util.h"

#include <cstring>
#include <string>

namespace {

using bw::sqlite::Query;

// The columns, in this order, are what the ten insert placeholders fill and what columns 1 to 10
// of a read row return; column 0 of a read row is the rowid.
constexpr char kCreateAudit[] =
    "CREATE TABLE IF NOT EXISTS audit(date INTEGER, gmt_diff INTEGER, source_ip TEXT,"
    " server_name TEXT, profile_name TEXT, user TEXT, audit_action TEXT,"
    " audit_description TEXT, audit_type TEXT, rule_action TEXT)";
constexpr char kCreateConfig[] = "CREATE TABLE IF NOT EXISTS config(version INTEGER)";
// Adds the single version row only while config is empty, so running it again still leaves one
// row.
constexpr char kInsertVersion[] =
    "INSERT INTO config SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM config)";

// Per-process state of the audit connection, kept apart from the attack log's State: one open
// database and at most one pending query at a time.
struct AuditState {
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  sqlite3_int64 current_rowid = 0;
  std::string message;
  std::string db_name;  // file given to the last open
  // True once a config row was read at an open of the file named in db_name; reset when a
  // different file is opened.
  bool config_seen = false;
};

AuditState& audit() {
  static AuditState s;
  return s;
}

// The old statement is finalized before it is replaced; finalizing null does nothing, so
// set_query(nullptr) just drops any pending query.
void set_query(sqlite3_stmt* stmt) {
  sqlite3_finalize(audit().query);
  audit().query = stmt;
}

void remember_error() {
  AuditState& s = audit();
  s.message = s.db != nullptr ? sqlite3_errmsg(s.db) : "audit log is not open";
}

// Returns SQLITE_OK when config has a row, or when it is empty but a row was seen at an earlier
// open of the same file. Only an empty table with no row seen before gets the version row. Prepare
// and step errors are returned unchanged.
int ensure_version_row(AuditState& s) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(s.db, "SELECT * FROM config", -1, &raw, nullptr);
  bw::sqlite::Stmt select(raw);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(select.get());
  if (rc == SQLITE_ROW) {
    s.config_seen = true;
    return SQLITE_OK;
  }
  if (rc != SQLITE_DONE) return rc;
  return s.config_seen ? SQLITE_OK : bw::sqlite::exec(s.db, kInsertVersion);
}

// A null value becomes SQL NULL. SQLITE_STATIC keeps the caller's pointer without copying, so the
// string must stay valid until the statement has been stepped.
int bind_text(sqlite3_stmt* stmt, int index, const char* value) {
  if (value == nullptr) return sqlite3_bind_null(stmt, index);
  return sqlite3_bind_text(stmt, index, value, static_cast<int>(std::strlen(value)), SQLITE_STATIC);
}

bool is_missing(const char* s) { return s == nullptr || *s == '\0'; }

}  // namespace

extern "C" {

// Any earlier connection and query are closed first. On open failure the message comes from the
// handle when SQLite returned one, otherwise from the result code, and the handle is released. A
// schema creation failure returns with the connection left open.
int velmont_sqlite3_audit_open(const char* db_name) {
  if (db_name == nullptr) return SQLITE_MISUSE;
  velmont_sqlite3_audit_close();
  AuditState& s = audit();
  // What was seen of one file's config table says nothing about another's.
  if (s.db_name != db_name) s.config_seen = false;
  s.db_name = db_name;
  int rc = sqlite3_open_v2(db_name, &s.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    s.message = s.db != nullptr ? sqlite3_errmsg(s.db) : sqlite3_errstr(rc);
    sqlite3_close(s.db);
    s.db = nullptr;
    return rc;
  }
  sqlite3_busy_timeout(s.db, bw::sqlite::kBusyTimeoutMs);
  if ((rc = bw::sqlite::exec(s.db, kCreateAudit)) != SQLITE_OK) return rc;
  if ((rc = bw::sqlite::exec(s.db, kCreateConfig)) != SQLITE_OK) return rc;
  return ensure_version_row(s);
}

// If sqlite3_close fails, db keeps its handle, so the connection still counts as open and a later
// close can try again.
int velmont_sqlite3_audit_close(void) {
  AuditState& s = audit();
  if (s.db == nullptr) return SQLITE_OK;
  set_query(nullptr);
  const int rc = sqlite3_close(s.db);
  if (rc == SQLITE_OK) s.db = nullptr;
  return rc;
}

// While open, the message is SQLite's for the connection; once closed, it is the one stored by the
// last failure.
const char* velmont_sqlite3_audit_errmsg(void) {
  AuditState& s = audit();
  return s.db != nullptr ? sqlite3_errmsg(s.db) : s.message.c_str();
}

void velmont_sqlite3_audit_free(const void* str) { sqlite3_free(const_cast<void*>(str)); }

// The statement is prepared anew on each call. Column 1 gets the time cut to 32 bits, and column 2
// gets the local UTC offset for that time; a->gmt_diff is not read.
int velmont_sqlite3_insert_into_audit_table(const sqlite_audit_event_t* a) {
  AuditState& s = audit();
  if (a == nullptr || s.db == nullptr) return SQLITE_MISUSE;
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(s.db, "INSERT INTO audit VALUES(?,?,?,?,?,?,?,?,?,?)", -1, &raw,
                              nullptr);
  bw::sqlite::Stmt stmt(raw);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_bind_int(raw, 1, static_cast<int32_t>(a->time));
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(raw, 2, bw::sqlite::local_utc_offset(a->time));
  const char* texts[] = {a->client_ip,    a->server_name,       a->profile_name,
                         a->user,         a->audit_action,      a->audit_description,
                         a->audit_type,   a->rule_action};
  int index = 3;
  // Parameters 3 to 10 follow the order of the texts array; the loop returns the code of the first
  // bind that fails.
  for (const char* t : texts) {
    if (rc != SQLITE_OK) return rc;
    rc = bind_text(raw, index++, t);
  }
  if (rc != SQLITE_OK) return rc;
  return bw::sqlite::step_in_write_transaction(s.db, raw);
}

// Works in two steps. The first query reads only its first row, which is the smallest rowid among
// matching records, and saves it as current_rowid. The second query then takes matching records
// from that rowid on, newest date first. Example: matching rowids 5, 9 and 12 give current_rowid
// 5. Any previous query is dropped even when this call fails.
int velmont_sqlite3_get_data_from_audit(const char* start_date, const char* end_date, int limit) {
  AuditState& s = audit();
  s.message.clear();
  set_query(nullptr);
  if (s.db == nullptr) {
    s.message = "audit log is not open";
    return -3;
  }
  // A missing bound widens the range to everything on that side.
  const std::string from = is_missing(start_date) ? "0" : start_date;
  const std::string to = is_missing(end_date) ? "9999999999999" : end_date;

  Query first;
  first.sql = "SELECT rowid FROM audit WHERE date >= ? AND date <= ? ORDER BY rowid LIMIT ?";
  first.add_text(from);
  first.add_text(to);
  first.add_int(limit);
  sqlite3_stmt* raw = nullptr;
  if (bw::sqlite::prepare(s.db, first, &raw) != SQLITE_OK) {
    remember_error();
    return -3;
  }
  bw::sqlite::Stmt stmt(raw);
  const int rc = sqlite3_step(raw);
  // No record in the range: returns 0 with no statement pending.
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) {
    remember_error();
    return -4;
  }
  s.current_rowid = sqlite3_column_int64(raw, 0);

  Query rows;
  rows.sql =
      "SELECT rowid, * FROM audit WHERE rowid >= ? AND date >= ? AND date <= ?"
      " ORDER BY date DESC LIMIT ?";
  rows.add_int(s.current_rowid);
  rows.add_text(from);
  rows.add_text(to);
  rows.add_int(limit);
  if (bw::sqlite::prepare(s.db, rows, &raw) != SQLITE_OK) {
    remember_error();
    return -5;
  }
  // The statement becomes the pending query, read with velmont_sqlite3_audit_step and
  // velmont_sqlite3_process_audit_row.
  set_query(raw);
  return 1;
}

int velmont_sqlite3_audit_step(void) {
  AuditState& s = audit();
  if (s.query == nullptr) return SQLITE_MISUSE;
  const int rc = sqlite3_step(s.query);
  // Only real errors update the message; SQLITE_ROW and SQLITE_DONE leave it as it was.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) remember_error();
  return rc;
}

void velmont_sqlite3_audit_finalize(void) { set_query(nullptr); }

sqlite_int64 velmont_sqlite3_audit_get_rowid(void) { return audit().current_rowid; }

const char* velmont_sqlite3_audit_get_msg(void) { return audit().message.c_str(); }

// Call only after a step has returned SQLITE_ROW; it sets current_rowid to that row. The text
// fields take whatever column_text gives for the current row, so they belong to the statement, not
// to a.
void velmont_sqlite3_process_audit_row(sqlite_audit_event_t* a) {
  AuditState& s = audit();
  if (a == nullptr || s.query == nullptr) return;
  sqlite3_stmt* q = s.query;
  using bw::sqlite::column_text;
  s.current_rowid = sqlite3_column_int64(q, 0);
  a->time = sqlite3_column_int(q, 1);
  a->gmt_diff = sqlite3_column_int(q, 2);
  const char** texts[] = {&a->client_ip,    &a->server_name,       &a->profile_name,
                          &a->user,         &a->audit_action,      &a->audit_description,
                          &a->audit_type,   &a->rule_action};
  int column = 3;
  for (const char** field : texts) *field = column_text(q, column++);
}

}  // extern "C"
