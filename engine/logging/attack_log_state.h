// Process-wide state of the attack-log library, shared by its storage and
// query halves. Internal: callers use attack_log.h.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <string>

namespace bw::attacklog {

struct State {
  sqlite3* db = nullptr;
  pid_t owner_pid = 0;               // process db and writer_queue_fd belong to
  std::string db_name;               // file given to the last open
  sqlite3_stmt* query = nullptr;     // current query statement
  sqlite3_stmt* insert = nullptr;    // cached insert of this connection
  sqlite3_int64 current_rowid = 0;   // export start, then last row read
  std::string message;               // last query error
  std::string open_error;            // why the last open failed
  bool config_seen = false;          // config held a row at some open
  int writer_queue_fd = -1;          // "<db>.lock" of this process, -1: none
};

State& state();

// Replaces the current query statement (finalizing the previous one).
void set_query(sqlite3_stmt* s);

// Stores SQLite's message of the connection as the last error.
void remember_error();

}  // namespace bw::attacklog
