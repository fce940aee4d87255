// The report's figures: a few scans of the log, each grouped by SQLite.
//
// A million events make a log of several hundred megabytes, mostly header
// text and matched data that the report never reads. Two indexes hold every
// column the scans read, so a scan reads a narrow index instead of the
// table, and each saves a sort of every event, which is what a GROUP BY
// costs SQLite: log_report is ordered by rule and client, so the rule
// figures with their distinct clients stream out of it; log_report_page is
// ordered by page (an expression index on the URL without its query).
//
// They are created here rather than when the engine opens the log: servers
// whose administrators never ask for a report do not pay for them, and the
// build (a few seconds per million events, during which the server's log
// writes wait) happens when an administrator chooses. Logs written before
// keep working with or without them; the engine's positional inserts
// maintain them.
//
// Four scans in all. The rule figures, and the events per time bucket,
// category, site and policy, are grouped once each into small temporary
// tables, from which the totals, categories, timeline, policies and sites
// are selected; the clients and the pages take one scan each. Every filter
// value is a bound parameter.
#include "tools/bwlog/report_query.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "engine/logging/attack_log_indexes.h"
#include "engine/logging/sqlite_util.h"

namespace bw::bwlog {
namespace {

constexpr char kPage[] = BW_ATTACK_LOG_PAGE;

// Columns the report reads. Logs of earlier releases have them too: they
// lack only severity and site_id.
constexpr const char* kNeededColumns[] = {
    "date",      "gmt_diff", "category",       "subcategory",  "policy",      "client_ip",
    "host_name", "dest_url", "request_method", "reference_id", "http_headers"};

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

std::string text_at(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
}

std::optional<long long> int_at(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(s, i);
}

// Runs queries on the open log, remembering the first failure.
class LogReader {
 public:
  LogReader(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

  // Calls each_row for every row of q; false (error() set) on failure.
  template <typename EachRow>
  bool rows(const sqlite::Query& q, EachRow each_row) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite::prepare(db_, q, &raw);
    sqlite::Stmt stmt(raw);
    if (rc != SQLITE_OK) return fail(rc);
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) each_row(stmt.get());
    return rc == SQLITE_DONE || fail(rc);
  }

  bool exec(const sqlite::Query& q) {
    return rows(q, [](sqlite3_stmt*) {});
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(int rc) {
    if (!error_.empty()) return false;
    if (rc == SQLITE_NOTADB)
      error_ = path_ + " is not an attack log: " + sqlite3_errmsg(db_);
    else if (rc == SQLITE_CORRUPT)
      error_ = path_ + " is damaged: " + sqlite3_errmsg(db_);
    else
      error_ = "reading " + path_ + " failed: " + sqlite3_errmsg(db_);
    return false;
  }

  sqlite3* db_;
  std::string path_;
  std::string error_;
};

sqlite::Query query(std::string sql) {
  sqlite::Query q;
  q.sql = std::move(sql);
  return q;
}

// Appends " WHERE ..." for the filter to q, with its parameters.
void add_filter(const ReportFilter& f, sqlite::Query* q) {
  std::string where;
  const auto add = [&](const std::string& condition) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
  };
  if (f.since) {
    add("date >= ?");
    q->add_int(*f.since);
  }
  if (f.until) {
    add("date <= ?");
    q->add_int(*f.until);
  }
  if (!f.sites.empty()) {
    std::string in = "host_name IN (";
    for (size_t i = 0; i < f.sites.size(); ++i) {
      in += i == 0 ? "?" : ",?";
      q->add_text(f.sites[i]);
    }
    add(in + ")");
  }
  q->sql += where;
}

// head + filter + tail, the tail's parameters after the filter's.
sqlite::Query filtered(const std::string& head, const ReportFilter& f, const std::string& tail) {
  sqlite::Query q = query(head);
  add_filter(f, &q);
  q.sql += tail;
  return q;
}

std::string open_log(const std::string& path, Db* out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "no attack log at " + path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return path + " is not a file";
  sqlite3* raw = nullptr;
  // Without SQLITE_OPEN_CREATE nothing is made; a file the user may not
  // write is opened read-only by SQLite itself.
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK)
    return "cannot open " + path + ": " +
           (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(raw, sqlite::kBusyTimeoutMs);
  *out = std::move(db);
  return "";
}

// The layout check: the log table with the columns the report reads, and a
// schema version this reader knows.
bool check_schema(LogReader& r, const std::string& path, int* version, std::string* error) {
  std::set<std::string> columns;
  if (!r.rows(query("SELECT name FROM pragma_table_info('log')"),
              [&](sqlite3_stmt* s) { columns.insert(text_at(s, 0)); }))
    return false;
  if (columns.empty()) {
    *error = path + " is not an attack log: it has no table log";
    return false;
  }
  std::string missing;
  for (const char* c : kNeededColumns)
    if (columns.count(c) == 0) missing += std::string(missing.empty() ? "" : ", ") + c;
  if (!missing.empty()) {
    *error = path + " is not an attack log this bwlog can read: table log lacks " + missing;
    return false;
  }

  bool has_config = false;
  if (!r.rows(query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'config'"),
              [&](sqlite3_stmt*) { has_config = true; }))
    return false;
  *version = 0;
  if (!has_config) return true;  // an earlier release's log that no engine opened since
  std::string bad;
  if (!r.rows(query("SELECT version FROM config"), [&](sqlite3_stmt* s) {
        if (sqlite3_column_type(s, 0) != SQLITE_INTEGER) {
          bad = text_at(s, 0);
          return;
        }
        *version = std::max(*version, sqlite3_column_int(s, 0));
      }))
    return false;
  if (!bad.empty()) {
    *error = path + " records schema version '" + bad + "', which this bwlog does not know";
    return false;
  }
  if (*version > kReportSchemaVersion) {
    *error = path + " has schema version " + std::to_string(*version) +
             " (a newer release); this bwlog reads versions up to " +
             std::to_string(kReportSchemaVersion);
    return false;
  }
  return true;
}

// Creates the report's indexes when the user may write the log; true when
// both are there. A failure (busy server, full disk) only makes the report
// slower.
bool ensure_indexes(sqlite3* db, LogReader& r, const std::string& path,
                    const ReportNotice& notice) {
  long long present = 0;
  if (!r.rows(query("SELECT count(*) FROM sqlite_master WHERE type = 'index'"
                    " AND name IN ('log_report', 'log_report_page')"),
              [&](sqlite3_stmt* s) { present = sqlite3_column_int64(s, 0); }))
    return false;
  if (present == 2) return true;
  if (sqlite3_db_readonly(db, "main") == 1) {
    notice(path +
           " is read-only for this user and lacks the report's indexes: every row is"
           " read, which is slow on a large log (one report by a user who may write the"
           " log builds them)");
    return false;
  }
  notice("building the report's indexes in " + path +
         " (once; the server's log writes wait until they are done)");
  for (const char* sql : bw::attacklog::kIndexes) {
    if (sqlite::exec(db, sql) != SQLITE_OK) {
      notice("the report's indexes could not be built (" + std::string(sqlite3_errmsg(db)) +
             "): every row is read");
      return false;
    }
  }
  return true;
}

class Figures {
 public:
  // With the report's indexes each scan names the one it needs: SQLite,
  // left to itself, may scan the page index and fetch every row's policy
  // from the table.
  Figures(LogReader& r, const ReportFilter& f, const ReportLimits& limits, bool indexed,
          ReportData* out)
      : r_(r),
        f_(f),
        limits_(limits),
        by_rule_(indexed ? " FROM log INDEXED BY log_report" : " FROM log"),
        by_page_(indexed ? " FROM log INDEXED BY log_report_page" : " FROM log"),
        out_(*out) {}

  bool read() {
    return rules() && slices() && sites_and_policies() && timeline() &&
           top_list("client_ip", by_rule_, &out_.clients) &&
           top_list(kPage, by_page_, &out_.pages) && latest() && log_events();
  }

 private:
  bool rules() {
    if (!r_.exec(filtered(
            "CREATE TEMP TABLE rule_counts AS SELECT category, subcategory, count(*) AS events,"
            " count(DISTINCT client_ip) AS clients, sum(policy IN ('Deny', 'Redirect')) AS refused,"
            " min(date) AS first, max(date) AS last" +
                by_rule_,
            f_, " GROUP BY category, subcategory")))
      return false;
    if (!r_.rows(query("SELECT total(events), total(refused), min(first), max(last), count(*)"
                       " FROM rule_counts"),
                 [&](sqlite3_stmt* s) {
                   out_.events = sqlite3_column_int64(s, 0);
                   out_.refused = sqlite3_column_int64(s, 1);
                   out_.first_date = int_at(s, 2);
                   out_.last_date = int_at(s, 3);
                   out_.distinct_rules = sqlite3_column_int64(s, 4);
                 }))
      return false;
    if (!named_counts(query("SELECT category, total(events) AS n FROM rule_counts"
                            " GROUP BY category ORDER BY n DESC, category"),
                      &out_.categories))
      return false;
    sqlite::Query top = query(
        "SELECT category, subcategory, events, clients, refused, clients >= ? FROM rule_counts"
        " ORDER BY events DESC, category, subcategory LIMIT ?");
    top.add_int(limits_.many_clients);
    top.add_int(limits_.top_rules);
    return r_.rows(top, [&](sqlite3_stmt* s) {
      out_.rules.push_back({text_at(s, 0), text_at(s, 1), sqlite3_column_int64(s, 2),
                            sqlite3_column_int64(s, 3), sqlite3_column_int64(s, 4),
                            sqlite3_column_int(s, 5) != 0});
    });
  }

  // Events per time bucket, category, site and policy: one sort of the
  // events gives the timeline, the sites and the policies.
  bool slices() {
    const long long span =
        out_.first_date && out_.last_date ? *out_.last_date - *out_.first_date : 0;
    out_.timeline.bucket_seconds = span <= limits_.hourly_span ? 3600 : 86400;
    sqlite::Query q = query(
        "CREATE TEMP TABLE slices AS SELECT (date + coalesce(gmt_diff, 0)) / ? AS bucket,"
        " category, host_name, policy, count(*) AS events" +
        by_rule_);
    q.add_int(out_.timeline.bucket_seconds);
    add_filter(f_, &q);
    q.sql += " GROUP BY 1, 2, 3, 4";
    return r_.exec(q);
  }

  bool sites_and_policies() {
    if (!named_counts(query("SELECT policy, total(events) AS n FROM slices"
                            " GROUP BY policy ORDER BY n DESC, policy"),
                      &out_.policies))
      return false;
    sqlite::Query q = query(
        "SELECT host_name, n, count(*) OVER () FROM (SELECT host_name, total(events) AS n"
        " FROM slices GROUP BY host_name) ORDER BY n DESC, host_name LIMIT ?");
    q.add_int(limits_.top_entries);
    return top_rows(q, &out_.sites);
  }

  // The most frequent values of expression, with the number of values.
  bool top_list(const char* expression, const std::string& from, TopList* out) {
    const std::string e = expression;
    sqlite::Query q = filtered(
        "SELECT value, n, count(*) OVER () FROM (SELECT " + e + " AS value, count(*) AS n" + from,
        f_, " GROUP BY value) ORDER BY n DESC, value LIMIT ?");
    q.add_int(limits_.top_entries);
    return top_rows(q, out);
  }

  bool top_rows(const sqlite::Query& q, TopList* out) {
    return r_.rows(q, [&](sqlite3_stmt* s) {
      out->entries.push_back({text_at(s, 0), sqlite3_column_int64(s, 1)});
      out->distinct = sqlite3_column_int64(s, 2);
    });
  }

  bool named_counts(const sqlite::Query& q, std::vector<NamedCount>* out) {
    return r_.rows(q, [&](sqlite3_stmt* s) {
      out->push_back({text_at(s, 0), sqlite3_column_int64(s, 1)});
    });
  }

  bool timeline() {
    Timeline& t = out_.timeline;
    // A single category left over keeps its own name rather than "Other".
    const size_t all = out_.categories.size();
    const size_t own = all <= static_cast<size_t>(limits_.timeline_series) + 1
                           ? all
                           : static_cast<size_t>(limits_.timeline_series);
    for (size_t i = 0; i < own; ++i) t.series.push_back(out_.categories[i].name);
    if (own < all) t.series.push_back("Other");

    sqlite::Query series = query(
        "CREATE TEMP TABLE series AS SELECT category, row_number() OVER"
        " (ORDER BY total(events) DESC, category) - 1 AS idx FROM rule_counts"
        " GROUP BY category ORDER BY idx LIMIT ?");
    series.add_int(static_cast<long long>(own));
    if (!r_.exec(series)) return false;

    sqlite::Query q = query(
        "SELECT t.bucket, coalesce(s.idx, ?), total(t.events) FROM slices AS t"
        " LEFT JOIN series AS s ON s.category IS t.category WHERE t.bucket IS NOT NULL"
        " GROUP BY 1, 2 ORDER BY 1, 2");
    q.add_int(static_cast<long long>(own));
    return r_.rows(q, [&](sqlite3_stmt* s) {
      const int series = sqlite3_column_int(s, 1);
      // Only a category missing from the series could fall back to "Other".
      if (static_cast<size_t>(series) == t.series.size()) t.series.push_back("Other");
      t.cells.push_back({sqlite3_column_int64(s, 0), series, sqlite3_column_int64(s, 2)});
    });
  }

  bool latest() {
    sqlite::Query q = filtered(
        "SELECT rowid, date, gmt_diff, reference_id, host_name, category, subcategory, policy,"
        " client_ip, request_method, dest_url, http_headers FROM log",
        f_, " ORDER BY rowid DESC LIMIT ?");
    q.add_int(limits_.latest_events);
    return r_.rows(q, [&](sqlite3_stmt* s) {
      EventRow e;
      e.rowid = sqlite3_column_int64(s, 0);
      e.date = sqlite3_column_int64(s, 1);
      e.gmt_diff = sqlite3_column_int64(s, 2);
      std::string* texts[] = {&e.reference_id, &e.site,      &e.category, &e.subcategory,
                              &e.policy,       &e.client_ip, &e.method,   &e.url};
      for (int i = 0; i < 8; ++i) *texts[i] = text_at(s, 3 + i);
      e.user_agent = user_agent_of(text_at(s, 11));
      out_.latest.push_back(std::move(e));
    });
  }

  // Says why a filtered report is empty: no events at all, or none that match.
  bool log_events() {
    const bool filtered = f_.since || f_.until || !f_.sites.empty();
    if (out_.events != 0 || !filtered) return true;
    return r_.rows(query("SELECT count(*) FROM log"),
                   [&](sqlite3_stmt* s) { out_.log_events = sqlite3_column_int64(s, 0); });
  }

  LogReader& r_;
  const ReportFilter& f_;
  const ReportLimits& limits_;
  const std::string by_rule_, by_page_;  // FROM clauses
  ReportData& out_;
};

}  // namespace

std::string read_report(const std::string& db_path, const ReportFilter& filter,
                        const ReportLimits& limits, const ReportNotice& notice, ReportData* out) {
  *out = ReportData{};
  Db db;
  std::string error = open_log(db_path, &db);
  if (!error.empty()) return error;
  LogReader reader(db.get(), db_path);
  if (!check_schema(reader, db_path, &out->schema_version, &error))
    return error.empty() ? reader.error() : error;
  const bool indexed = ensure_indexes(db.get(), reader, db_path, notice);
  if (!reader.error().empty()) return reader.error();

  // One read transaction: the figures describe one state of the log.
  if (sqlite::exec(db.get(), "BEGIN") != SQLITE_OK)
    return "reading " + db_path + " failed: " + sqlite3_errmsg(db.get());
  Figures figures(reader, filter, limits, indexed, out);
  const bool ok = figures.read();
  sqlite::exec(db.get(), "ROLLBACK");
  return ok ? "" : reader.error();
}

std::string bucket_label(const Timeline& t, long long bucket) {
  return clock_text(bucket * t.bucket_seconds, t.bucket_seconds < 86400);
}

std::string event_time(const EventRow& e) {
  const long long offset = e.gmt_diff < 0 ? -e.gmt_diff : e.gmt_diff;
  char zone[48];
  std::snprintf(zone, sizeof zone, " %c%02lld:%02lld", e.gmt_diff < 0 ? '-' : '+', offset / 3600,
                offset % 3600 / 60);
  return clock_text(e.date + e.gmt_diff, true, true) + zone;
}

std::string clock_text(long long seconds, bool with_time, bool with_seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  if (gmtime_r(&t, &parts) == nullptr) return std::to_string(seconds);
  char text[32];
  std::strftime(text, sizeof text,
                with_seconds ? "%Y-%m-%d %H:%M:%S"
                : with_time  ? "%Y-%m-%d %H:%M"
                             : "%Y-%m-%d",
                &parts);
  return text;
}

std::string user_agent_of(const std::string& headers) {
  static constexpr char kName[] = "user-agent:";
  constexpr size_t kNameLen = sizeof kName - 1;
  size_t line = 0;
  while (line < headers.size()) {
    size_t end = headers.find("\r\n", line);
    if (end == std::string::npos) end = headers.size();
    if (end - line >= kNameLen && strncasecmp(headers.c_str() + line, kName, kNameLen) == 0) {
      size_t value = line + kNameLen;
      while (value < end && (headers[value] == ' ' || headers[value] == '\t')) ++value;
      return headers.substr(value, end - value);
    }
    line = end + 2;
  }
  return "";
}

}  // namespace bw::bwlog
