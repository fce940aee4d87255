// Helpers shared by the two log databases.
#include "engine/logging/sqlite_util.h"

namespace bw::sqlite {

int32_t local_utc_offset(time_t t) {
  struct tm local {};
  // 0 when the time cannot be converted; tm_gmtoff is seconds east of UTC, 3600 for UTC+1.
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

int prepare(sqlite3* db, const Query& q, sqlite3_stmt** out) {
  *out = nullptr;
  int rc = sqlite3_prepare_v2(db, q.sql.c_str(), -1, out, nullptr);
  if (rc != SQLITE_OK) return rc;
  // SQLite numbers parameters from 1, in the order they were added to q.
  int index = 1;
  for (const Query::Param& p : q.params) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so q may be destroyed once prepare returns.
    rc = p.is_int ? sqlite3_bind_int64(*out, index, p.number)
                  : sqlite3_bind_text(*out, index, p.text.data(), static_cast<int>(p.text.size()),
                                      SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
      // On a bind failure the statement is finalized and *out nulled, so the caller is left owning
      // nothing.
      sqlite3_finalize(*out);
      *out = nullptr;
      return rc;
    }
    ++index;
  }
  return SQLITE_OK;
}

int exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int step_in_write_transaction(sqlite3* db, sqlite3_stmt* stmt) {
  int rc = exec(db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt);
  // Reset right after the step so the same statement can be stepped again on the next call.
  sqlite3_reset(stmt);
  if (rc == SQLITE_DONE) rc = exec(db, "COMMIT");
  // Any result but a completed commit, SQLITE_ROW included, rolls back, but only while a
  // transaction is still open.
  if (rc != SQLITE_OK && !sqlite3_get_autocommit(db)) exec(db, "ROLLBACK");
  return rc;
}

}  // namespace bw::sqlite
