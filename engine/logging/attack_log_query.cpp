// Attack-log query interface: filtered selections for the event list,
// per-category and per-site counts, paging, neighbour navigation and the
// incremental export. The engine never calls these; administration
// programs do, one query at a time.
//
// Statements are assembled from fixed fragments with a placeholder for every
// value a caller supplies, so no filter can change what a statement does.
#include "engine/logging/attack_log.h"

#include "engine/logging/attack_log_state.h"
#include "engine/logging/sqlite_util.h"

#include <strings.h>

#include <string_view>

using bw::attacklog::State;
using bw::attacklog::state;
using bw::sqlite::Query;

namespace {

// Used when a caller's date is null or empty; bound as text like the caller's own dates.
constexpr char kDefaultFrom[] = "0";
constexpr char kDefaultTo[] = "9999999999";
// rowid is unique in the table, so it alone fixes the order (newest first); the date and category
// terms never decide between two rows.
constexpr char kListOrder[] = " ORDER BY rowid DESC, date DESC, category ASC";

// Null and "" count alike as missing for every filter and date here.
bool is_missing(const char* s) { return s == nullptr || *s == '\0'; }

// Conditions joined with AND, each with its parameters.
class Conditions {
 public:
  // Splits on commas without trimming; "a,,b" gives "column IN (?,?)" bound to "a" and "b", and
  // "," or "" adds no condition at all. "all" in any case also means no filter.
  void add_list(const char* column, const char* list) {
    if (is_missing(list) || strcasecmp(list, "all") == 0) return;
    std::string in;
    std::string_view rest(list);
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      if (!item.empty()) {
        in += in.empty() ? "?" : ",?";
        q_.add_text(std::string(item));
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!in.empty()) join(std::string(column) + " IN (" + in + ")");
  }

  // Always adds the range, even when both ends are missing: "0" to "9999999999" then still
  // excludes rows whose date is NULL.
  void add_dates(const char* from, const char* to) {
    // Bound as text: SQLite compares them numerically with the INTEGER column.
    join("date >= ? AND date <= ?");
    q_.add_text(is_missing(from) ? kDefaultFrom : from);
    q_.add_text(is_missing(to) ? kDefaultTo : to);
  }

  void add_rowid(const char* op, sqlite3_int64 rowid) {
    join(std::string("rowid ") + op + " ?");
    q_.add_int(rowid);
  }

  // Site, dates, category, client address: the order of the conditions.
  void add_filters(const char* from, const char* to, const char* site, const char* category,
                   const char* client_ip) {
    // This call order is the parameter order; a new filter must be added here, not after build().
    add_list("host_name", site);
    add_dates(from, to);
    add_list("category", category);
    add_list("client_ip", client_ip);
  }

  // head + " WHERE ..." + tail, with the parameters in order.
  Query build(const std::string& head, const std::string& tail) const {
    // Works on a copy, so one Conditions can build several queries; placeholders in the tail get
    // their values from the caller, appended to the returned Query.
    Query q = q_;
    q.sql = head + (where_.empty() ? "" : " WHERE " + where_) + tail;
    return q;
  }

 private:
  void join(const std::string& condition) {
    where_ += where_.empty() ? condition : " AND " + condition;
  }
  std::string where_;
  Query q_;
};

// Makes q the current statement. SQLite's result code; its message is kept.
int prepare_current(const Query& q) {
  // The previous statement is finalized first, so after any failure there is no current statement
  // and velmont_sqlite3_step() returns SQLITE_MISUSE.
  State& s = state();
  bw::attacklog::set_query(nullptr);
  if (s.db == nullptr) {
    s.message = "attack log is not open";
    return SQLITE_MISUSE;
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = bw::sqlite::prepare(s.db, q, &stmt);
  if (rc != SQLITE_OK) {
    bw::attacklog::remember_error();
    return rc;
  }
  bw::attacklog::set_query(stmt);
  return SQLITE_OK;
}

// For fixed SQL without parameters.
int prepare_plain(const char* sql) {
  Query q;
  q.sql = sql;
  return prepare_current(q);
}

// First rowid a one-column query yields: 1 row found, 0 none, or the
// negative prepare / step error given.
int first_rowid(const Query& q, sqlite3_int64* rowid, int prepare_error, int step_error) {
  // The probing statement stays current after return; callers either replace it or clear it.
  State& s = state();
  if (prepare_current(q) != SQLITE_OK) return prepare_error;
  const int rc = sqlite3_step(s.query);
  if (rc == SQLITE_ROW) {
    *rowid = sqlite3_column_int64(s.query, 0);
    return 1;
  }
  if (rc == SQLITE_DONE) return 0;
  bw::attacklog::remember_error();
  return step_error;
}

// `column` is spliced into the SQL, so it may only be a column name from this file; every filter
// value is still bound. Groups come largest first, ties by name.
int prepare_summary(const char* column, const char* from, const char* to, const char* site,
                    const char* category, const char* client_ip) {
  state().message.clear();
  Conditions c;
  c.add_filters(from, to, site, category, client_ip);
  const std::string col(column);
  const Query q = c.build("SELECT COUNT(*), " + col + " FROM log",
                          " GROUP BY " + col + " ORDER BY COUNT(*) DESC, " + col + " ASC");
  return prepare_current(q) == SQLITE_OK ? 1 : -1;
}

}  // namespace

extern "C" {

// Example: reference_id found at rowid 40 with date at or after `date` → export starts at 41. If
// it is unknown, export starts at the first event from `date`.
int velmont_sqlite3_get_data_from_log(const char* date, const char* reference_id) {
  State& s = state();
  s.message.clear();
  const char* since = is_missing(date) ? kDefaultFrom : date;
  sqlite3_int64 start = 0;
  int found = 0;
  if (!is_missing(reference_id)) {
    Query q;
    q.sql = "SELECT rowid FROM log WHERE date >= ? AND reference_id = ? ORDER BY rowid";
    q.add_text(since);
    q.add_text(reference_id);
    found = first_rowid(q, &start, -1, -2);
    if (found < 0) return found;
    // Returns 1 even when nothing follows that event; stepping then yields SQLITE_DONE at once.
    if (found == 1) ++start;  // the client already has that event
  }
  if (found == 0) {
    Query q;
    q.sql = "SELECT rowid FROM log WHERE date >= ? ORDER BY rowid LIMIT 1";
    q.add_text(since);
    found = first_rowid(q, &start, -3, -4);
    // 0 means no event on or after `date`, and no statement is left current; negatives are -3 or
    // -4.
    if (found <= 0) {
      bw::attacklog::set_query(nullptr);
      return found;
    }
  }
  // Read by velmont_sqlite3_remain_rows_count() until process_row() moves it to each row read.
  s.current_rowid = start;
  Query q;
  q.sql = "SELECT rowid, * FROM log WHERE rowid >= ? ORDER BY rowid";
  q.add_int(start);
  return prepare_current(q) == SQLITE_OK ? 1 : -5;
}

// Uses a statement of its own, freed by Stmt, so the current query and its position are untouched.
int velmont_sqlite3_remain_rows_count(void) {
  State& s = state();
  if (s.db == nullptr) {
    s.message = "attack log is not open";
    return -1;
  }
  Query q;
  q.sql = "SELECT COUNT() FROM log WHERE rowid > ?";
  q.add_int(s.current_rowid);
  sqlite3_stmt* raw = nullptr;
  if (bw::sqlite::prepare(s.db, q, &raw) != SQLITE_OK) {
    bw::attacklog::remember_error();
    return -1;
  }
  bw::sqlite::Stmt stmt(raw);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
    bw::attacklog::remember_error();
    return -1;
  }
  return sqlite3_column_int(stmt.get(), 0);
}

int velmont_sqlite3_get_log_summary(const char* from_date, const char* to_date, const char* site,
                                    const char* category, const char* client_ip) {
  return prepare_summary("category", from_date, to_date, site, category, client_ip);
}

int get_sites(const char* from_date, const char* to_date, const char* site, const char* category,
              const char* client_ip) {
  return prepare_summary("host_name", from_date, to_date, site, category, client_ip);
}

int velmont_sqlite3_get_row_from_log(int rowid_in) {
  state().message.clear();
  Query q;
  q.sql = "SELECT rowid, * FROM log WHERE rowid = ? ORDER BY rowid";
  q.add_int(rowid_in);
  return prepare_current(q) == SQLITE_OK ? 1 : -5;
}

// Any non-null reference_id, "" included, ignores every other argument; the result may hold
// several rows.
int get_next_row(const char* from_date, const char* to_date, const char* site,
                 const char* category, int rowid, int up, const char* reference_id,
                 const char* client_ip) {
  state().message.clear();
  if (reference_id != nullptr) {
    Query q;
    q.sql = "SELECT rowid, * FROM log WHERE reference_id = ?";
    q.add_text(reference_id);
    return prepare_current(q) == SQLITE_OK ? 1 : -5;
  }
  // Example with rowid 50: up 0 selects the smallest matching rowid above 50, up 2 the largest
  // below it, anything else 50 itself if it passes the filters.
  const char* op = up == 0 ? ">" : up == 2 ? "<" : "=";
  const char* direction = up == 2 ? "DESC" : "ASC";
  Conditions c;
  c.add_filters(from_date, to_date, site, category, client_ip);
  c.add_rowid(op, rowid);
  const Query q = c.build("SELECT rowid, * FROM log", std::string(" ORDER BY rowid ") + direction +
                                                          ", date DESC, category ASC LIMIT 1");
  return prepare_current(q) == SQLITE_OK ? 1 : -5;
}

// "<> ''" drops both empty and NULL categories, since a NULL comparison is never true.
int categories(void) {
  return prepare_plain(
             "SELECT DISTINCT category FROM log WHERE category <> '' ORDER BY category") ==
                 SQLITE_OK
             ? 1
             : -5;
}

int sites(void) {
  return prepare_plain("SELECT DISTINCT host_name FROM log ORDER BY host_name") == SQLITE_OK
             ? 1
             : -5;
}

// The page is found by an anchor rowid, then a second query lists up to `limit` rows on one side
// of it.
int get_log_by_category(const char* from_date, const char* to_date, const char* site,
                        const char* category, int rowid, int limit, int up, int page,
                        const char* client_ip) {
  State& s = state();
  s.message.clear();
  Conditions filters;
  filters.add_filters(from_date, to_date, site, category, client_ip);

  // The anchor: the newest matching event for page 1, else the last event
  // of the page before.
  Query anchor_q = filters.build("SELECT DISTINCT rowid FROM log", std::string(kListOrder) +
                                                                       " LIMIT ? OFFSET ?");
  // Widened before multiplying so a large limit times page cannot overflow int. Example: limit 10,
  // page 3 → before 20; the anchor query takes LIMIT 20 OFFSET 19, the 20th newest matching row,
  // last of page 2.
  const sqlite3_int64 before = static_cast<sqlite3_int64>(limit) * (page - 1);
  // For page 1 the anchor is OFFSET 0, the newest matching row, which the main query then includes
  // through "<=".
  anchor_q.add_int(page == 1 ? limit : before);
  anchor_q.add_int(page == 1 ? 0 : before - 1);
  if (prepare_current(anchor_q) != SQLITE_OK) return -1;
  sqlite3_int64 anchor = rowid;
  const int rc = sqlite3_step(s.query);
  // No anchor means the page lies past the last matching row: the empty statement stays current
  // and 1 is returned.
  if (rc == SQLITE_DONE) {
    sqlite3_reset(s.query);  // left current: stepping it yields no rows
    return 1;
  }
  if (rc == SQLITE_ROW) {
    anchor = sqlite3_column_int64(s.query, 0);
  } else {
    bw::attacklog::remember_error();
  }

  // Past page 1, up 1 lists rows older than the anchor; any other value lists newer ones, still
  // newest first and capped at `limit`.
  const char* op = page == 1 ? "<=" : up == 1 ? "<" : ">";
  Conditions main = filters;
  main.add_rowid(op, anchor);
  Query q = main.build("SELECT DISTINCT category, client_ip, date, rowid, reference_id FROM log",
                       std::string(kListOrder) + " LIMIT ?");
  q.add_int(limit);
  return prepare_current(q) == SQLITE_OK ? 1 : -1;
}

// On a step error the message is kept for velmont_sqlite3_get_msg(); SQLITE_DONE leaves the
// statement current until finalize.
int velmont_sqlite3_step(void) {
  State& s = state();
  if (s.query == nullptr) return SQLITE_MISUSE;
  const int rc = sqlite3_step(s.query);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) bw::attacklog::remember_error();
  return rc;
}

void velmont_sqlite3_finalize(void) { bw::attacklog::set_query(nullptr); }

// Set by the export start and by each velmont_sqlite3_process_row().
sqlite_int64 velmont_sqlite3_get_rowid(void) { return state().current_rowid; }

const char* velmont_sqlite3_get_msg(void) { return state().message.c_str(); }

// Reads a "rowid, *" row: column 0 is rowid, so table column k is result column k + 1.
void velmont_sqlite3_process_row(sqlite_log_event_t* e) {
  State& s = state();
  if (e == nullptr || s.query == nullptr) return;
  sqlite3_stmt* q = s.query;
  using bw::sqlite::column_text;
  s.current_rowid = sqlite3_column_int64(q, 0);
  // Truncated to 32 bits here; current_rowid keeps the full 64-bit value.
  e->rowid = static_cast<int32_t>(s.current_rowid);
  e->peer_ip = column_text(q, 1);
  e->time = sqlite3_column_int(q, 2);
  e->gmt_diff = sqlite3_column_int(q, 3);
  e->match_start = sqlite3_column_int(q, 4);
  e->match_end = sqlite3_column_int(q, 5);
  // Must follow the column order of the log table from server_name through http_headers, result
  // columns 6 to 19.
  const char** texts[] = {&e->server_name, &e->category,       &e->subcategory,
                          &e->policy,      &e->client_ip,      &e->client_port,
                          &e->host_name,   &e->dest_url,       &e->request_method,
                          &e->site_profile, &e->matched_pattern, &e->error_string,
                          &e->reference_id, &e->http_headers};
  int column = 6;
  for (const char** field : texts) *field = column_text(q, column++);
  // The blob pointer is taken before its length, as SQLite requires; a NULL column gives a null
  // pointer and length 0.
  e->text = static_cast<const char*>(sqlite3_column_blob(q, 20));
  e->text_len = static_cast<uint32_t>(sqlite3_column_bytes(q, 20));
  e->severity = sqlite3_column_int(q, 21);
  e->site_id = column_text(q, 22);
}

// Column 0 is COUNT(*), column 1 the grouped column, as prepare_summary() selects them.
void velmont_sqlite3_process_row_summary(sqlite_log_summary_t* summary) {
  sqlite3_stmt* q = state().query;
  if (summary == nullptr || q == nullptr) return;
  summary->event_sum = sqlite3_column_int(q, 0);
  summary->section_name = bw::sqlite::column_text(q, 1);
}

void velmont_sqlite3_process_row_site(sqlite_log_site_t* site) {
  sqlite3_stmt* q = state().query;
  if (site == nullptr || q == nullptr) return;
  site->sum = sqlite3_column_int(q, 0);
  site->host_name = bw::sqlite::column_text(q, 1);
}

// Follows the column order of the page query in get_log_by_category().
void velmont_sqlite3_process_row_category(sqlite_log_category_t* row) {
  sqlite3_stmt* q = state().query;
  if (row == nullptr || q == nullptr) return;
  row->section_name = bw::sqlite::column_text(q, 0);
  row->client_ip = bw::sqlite::column_text(q, 1);
  row->time = sqlite3_column_int64(q, 2);
  row->rowid = sqlite3_column_int(q, 3);
  row->reference_id = bw::sqlite::column_text(q, 4);
}

// For the one-column results of categories() and sites().
const char* velmont_sqlite3_process_category_name(void) {
  sqlite3_stmt* q = state().query;
  return q != nullptr ? bw::sqlite::column_text(q, 0) : nullptr;
}

}  // extern "C"
