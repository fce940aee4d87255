// The attack-log database: storage of every logged event and the query
// interface the administration programs read it through.
//
// One process-wide connection serves both; queries prepare one process-wide
// statement at a time, which the caller steps with velmont_sqlite3_step()
// while it returns SQLITE_ROW (100), reads with the matching row reader and
// ends with velmont_sqlite3_finalize(). Text a row reader hands out points
// into the current row and is valid until the next step or finalize; a
// column holding NULL reads as a null pointer.
//
// Filters: a site, category or client-address list is "All" (any case),
// empty or null for no filter, else comma-separated items matched exactly
// (empty items dropped). Dates are decimal seconds since the epoch,
// inclusive, "0" and "9999999999" when null or empty. Every value a caller
// passes reaches SQLite as a bound parameter.
//
// Not thread-safe; each process has its own state. Exported from the module
// and linked into the project's own tools.
#pragma once

#include <sqlite3.h>

#include "engine/logging/event_record.h"

#define BW_LOG_API __attribute__((visibility("default")))

extern "C" {

typedef struct sqlite_log_summary_t {
  const char* section_name;  // category
  int event_sum;             // events in it
} sqlite_log_summary_t;

typedef struct sqlite_log_site_t {
  const char* host_name;
  int sum;                   // events of the site
} sqlite_log_site_t;

typedef struct sqlite_log_category_t {
  const char* section_name;  // category
  const char* client_ip;
  time_t time;               // the date column
  int rowid;
  const char* reference_id;
} sqlite_log_category_t;

// Connection and storage. Results are 0 or a SQLite result code.
BW_LOG_API int velmont_sqlite3_open(const char* db_name);
BW_LOG_API int velmont_sqlite3_close(void);
BW_LOG_API int velmont_sqlite3_insert_into_log_table(const sqlite_log_event_t* event);
BW_LOG_API const char* velmont_sqlite3_errmsg(void);
BW_LOG_API void velmont_sqlite3_free(const void* str);
BW_LOG_API int check_exist_severity(void);
BW_LOG_API int check_exist_site_id(void);

// Queries: 1 when the statement is ready, else the codes noted.
// Export of the events after reference_id (or from date when it is unknown):
// 0 nothing to export, -1..-5 errors.
BW_LOG_API int velmont_sqlite3_get_data_from_log(const char* date, const char* reference_id);
BW_LOG_API int velmont_sqlite3_remain_rows_count(void);  // rows after the current row id, -1
BW_LOG_API int velmont_sqlite3_get_log_summary(const char* from_date, const char* to_date,
                                               const char* site, const char* category,
                                               const char* client_ip);  // 1 or -1
BW_LOG_API int get_sites(const char* from_date, const char* to_date, const char* site,
                         const char* category, const char* client_ip);  // 1 or -1
BW_LOG_API int velmont_sqlite3_get_row_from_log(int rowid_in);  // 1 or -5
// up: 0 next newer, 2 next older, other: the row itself. A non-null
// reference_id selects by it alone.
BW_LOG_API int get_next_row(const char* from_date, const char* to_date, const char* site,
                            const char* category, int rowid, int up, const char* reference_id,
                            const char* client_ip);  // 1 or -5
BW_LOG_API int categories(void);  // 1 or -5
BW_LOG_API int sites(void);       // 1 or -5
// Page `page` (from 1) of `limit` events, newest first; with up 1 the pages
// walk towards older events. 1 or -1.
BW_LOG_API int get_log_by_category(const char* from_date, const char* to_date, const char* site,
                                   const char* category, int rowid, int limit, int up, int page,
                                   const char* client_ip);

BW_LOG_API int velmont_sqlite3_step(void);
BW_LOG_API void velmont_sqlite3_finalize(void);
BW_LOG_API sqlite_int64 velmont_sqlite3_get_rowid(void);
BW_LOG_API const char* velmont_sqlite3_get_msg(void);

// Row readers.
BW_LOG_API void velmont_sqlite3_process_row(sqlite_log_event_t* event);  // "rowid, *"
BW_LOG_API void velmont_sqlite3_process_row_summary(sqlite_log_summary_t* summary);
BW_LOG_API void velmont_sqlite3_process_row_site(sqlite_log_site_t* site);
BW_LOG_API void velmont_sqlite3_process_row_category(sqlite_log_category_t* row);
BW_LOG_API const char* velmont_sqlite3_process_category_name(void);

}  // extern "C"
