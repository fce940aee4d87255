// The figures of the attack-log report, computed by SQL inside SQLite and
// handed out as plain records; report_html and report_json render them.
//
// The report opens its own connection, never the engine's process-wide one,
// and never creates or upgrades a log. When the user may write the file it
// adds the one index the report's queries scan (see kReportIndex in
// report_query.cpp); a log the user can only read is read as it is, more
// slowly. All figures come from one read transaction, so they agree with
// each other while the server goes on writing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bw::bwlog {

// Which events a report covers.
struct ReportFilter {
  std::vector<std::string> sites;  // host names matched exactly; empty: every site
  std::optional<long long> since;  // first second included, seconds since the epoch
  std::optional<long long> until;  // last second included
};

// How much each part of the report shows.
struct ReportLimits {
  int top_rules = 15;
  int top_entries = 10;  // clients, pages and sites
  int latest_events = 20;
  int timeline_series = 7;            // categories with a colour of their own; the rest are "Other"
  int many_clients = 10;              // a rule seen from this many clients is flagged
  long long hourly_span = 2 * 86400;  // periods up to this many seconds are drawn per hour
};

struct NamedCount {
  std::string name;
  long long events = 0;
};

// A list of the most frequent values and how many values there were.
struct TopList {
  std::vector<NamedCount> entries;
  long long distinct = 0;
};

// A rule as the log knows it: its category and subcategory (the shipped
// profiles put the rule's ID in the subcategory).
struct RuleFigures {
  std::string category;
  std::string subcategory;
  long long events = 0;
  long long clients = 0;               // distinct client addresses
  long long refused = 0;               // events with policy Deny or Redirect
  bool likely_false_positive = false;  // clients >= ReportLimits::many_clients
};

// Events per time bucket and series. Buckets count in the event's own local
// time: bucket k starts at k * bucket_seconds seconds past the epoch of
// that local clock.
struct TimelineCell {
  long long bucket = 0;
  int series = 0;  // index into Timeline::series
  long long events = 0;
};

struct Timeline {
  long long bucket_seconds = 86400;
  std::vector<std::string> series;  // category names; the last is "Other" when some were folded
  std::vector<TimelineCell> cells;  // by bucket, then series; empty buckets left out
};

// One of the latest events, with the fields a reader scans first.
struct EventRow {
  long long rowid = 0;
  long long date = 0;      // seconds since the epoch
  long long gmt_diff = 0;  // the server's UTC offset when the event was stored
  std::string reference_id, site, category, subcategory, policy, client_ip, method, url, user_agent;
};

struct ReportData {
  int schema_version = 0;  // 0 when the log records none
  long long events = 0;    // matching the filter
  // Events in the whole log; counted only when a filter matched none.
  std::optional<long long> log_events;
  long long refused = 0;
  std::optional<long long> first_date, last_date;
  std::vector<NamedCount> policies;    // every policy, most events first
  std::vector<NamedCount> categories;  // every category, most events first
  std::vector<RuleFigures> rules;      // the top rules, most events first
  long long distinct_rules = 0;
  TopList clients, pages, sites;  // pages: the URL without its query
  Timeline timeline;
  std::vector<EventRow> latest;  // newest first
};

// The newest schema version this reader knows; earlier ones hold every
// column the report reads.
inline constexpr int kReportSchemaVersion = 7;

// Tells the user what is done to the log, or why the report is slow.
using ReportNotice = std::function<void(const std::string&)>;

// Fills *out from the log at db_path. Returns "" or what went wrong, for
// the user: a missing, damaged or foreign file, or a failed query.
std::string read_report(const std::string& db_path, const ReportFilter& filter,
                        const ReportLimits& limits, const ReportNotice& notice, ReportData* out);

// A bucket's start on the events' local clock: "YYYY-MM-DD HH:MM" for
// hourly buckets, "YYYY-MM-DD" for daily ones.
std::string bucket_label(const Timeline& t, long long bucket);

// When an event happened on the server's clock, with that clock's offset:
// "YYYY-MM-DD HH:MM:SS +01:00".
std::string event_time(const EventRow& e);

// seconds past the epoch of some clock, as that clock shows it.
std::string clock_text(long long seconds, bool with_time, bool with_seconds = false);

// The User-Agent value in a stored header text ("Name:value" lines ending
// in CR LF), or "" when it has none.
std::string user_agent_of(const std::string& headers);

}  // namespace bw::bwlog
