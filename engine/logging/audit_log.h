// The audit-log database: who changed what in which profile. The engine
// carries the library but never calls it; the administration programs do,
// naming the database file themselves. Same conventions as the attack log
// (attack_log.h): one process-wide connection and statement of its own,
// SQLite result codes, every caller value bound as a parameter.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <ctime>

#include "engine/logging/attack_log.h"

extern "C" {

typedef struct sqlite_audit_event_t {
  time_t time;      // seconds since the epoch
  int32_t gmt_diff; // local UTC offset, seconds; computed when storing
  const char* client_ip;
  const char* server_name;
  const char* profile_name;
  const char* user;
  const char* audit_action;
  const char* audit_description;
  const char* audit_type;
  const char* rule_action;
} sqlite_audit_event_t;

BW_LOG_API int velmont_sqlite3_audit_open(const char* db_name);
BW_LOG_API int velmont_sqlite3_audit_close(void);
BW_LOG_API const char* velmont_sqlite3_audit_errmsg(void);
BW_LOG_API void velmont_sqlite3_audit_free(const void* str);
BW_LOG_API int velmont_sqlite3_insert_into_audit_table(const sqlite_audit_event_t* audit);
// Records dated start..end (inclusive; "0" and "9999999999999" when
// missing), the `limit` newest by date first: 1 ready, 0 none (no statement
// left), -3/-4/-5 errors.
BW_LOG_API int velmont_sqlite3_get_data_from_audit(const char* start_date, const char* end_date,
                                                   int limit);
BW_LOG_API int velmont_sqlite3_audit_step(void);
BW_LOG_API void velmont_sqlite3_audit_finalize(void);
BW_LOG_API sqlite_int64 velmont_sqlite3_audit_get_rowid(void);
BW_LOG_API const char* velmont_sqlite3_audit_get_msg(void);
BW_LOG_API void velmont_sqlite3_process_audit_row(sqlite_audit_event_t* audit);

}  // extern "C"
