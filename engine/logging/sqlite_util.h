// Small helpers shared by the attack-log and audit-log libraries.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace bw::sqlite {

// How long a connection waits for another process's write lock before an
// insert gives up. Server children insert concurrently; without a wait the
// losers would drop their events at once.
inline constexpr int kBusyTimeoutMs = 5000;

struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// Local offset from UTC in seconds at t (what the log calls gmt_diff).
int32_t local_utc_offset(time_t t);

// A statement text with its parameters, bound in order.
struct Query {
  struct Param {
    bool is_int;
    sqlite3_int64 number;
    std::string text;
  };
  std::string sql;
  std::vector<Param> params;

  void add_text(std::string value) { params.push_back({false, 0, std::move(value)}); }
  void add_int(sqlite3_int64 value) { params.push_back({true, value, {}}); }
};

// Prepares q on db into *out and binds its parameters; SQLite result code.
int prepare(sqlite3* db, const Query& q, sqlite3_stmt** out);

// Runs one statement that returns no rows of interest.
int exec(sqlite3* db, const char* sql);

// Runs the bound statement stmt (then resets it) in a transaction that
// takes the write lock at its start. A plain insert would first read under
// a shared lock and then ask for the write lock; when another process holds
// that, SQLite reports busy at once instead of waiting (waiting could
// deadlock), and the row would be lost despite the busy timeout.
int step_in_write_transaction(sqlite3* db, sqlite3_stmt* stmt);

// Text of column i, null for NULL.
inline const char* column_text(sqlite3_stmt* s, int i) {
  return reinterpret_cast<const char*>(sqlite3_column_text(s, i));
}

}  // namespace bw::sqlite
