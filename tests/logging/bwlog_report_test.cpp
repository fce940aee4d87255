// bwlog report: the figures over a small log, the escaping of request data
// in the page, the report's indexes, and bad inputs.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/logging/attack_log.h"
#include "tests/logging/log_test_support.h"
#include "tools/bwlog/bwlog.h"
#include "tools/bwlog/report_html.h"
#include "tools/bwlog/report_json.h"
#include "tools/bwlog/report_query.h"

namespace {

using bw::bwlog::ReportData;
using bw::bwlog::ReportFilter;
using bw::bwlog::ReportLimits;

constexpr time_t kT0 = 1767268800;  // 2026-01-01 12:00:00 UTC
// The fixture spans kT0 to kT0 + 3 * kDay, a span for which the whole-log timeline uses one-day
// buckets.
constexpr time_t kDay = 86400;
// RequestDataReachesThePageOnlyEscaped checks this markup and kHostileAgent in the HTML and JSON
// output.
constexpr char kHostileUrl[] =
    "http://shop/search/<script>document.title='pwned'</script>?q=\"><b>x</b>";
constexpr char kHostileAgent[] = "<img src=x onerror=\"document.title='pwned'\">";

// One row of kEvents. Its string pointers are copied into the engine's event only for the length
// of one insert call.
struct FixtureEvent {
  const char* site;
  const char* category;
  const char* rule;
  const char* policy;
  const char* client;
  const char* url;
  time_t when;
  const char* agent;
};

// Six events over four days; the third carries the hostile URL and agent.
const FixtureEvent kEvents[] = {
    {"shop", "SQL Injection", "BW-SQLI-UNION", "Deny", "192.0.2.1", "http://shop/search?q=1", kT0,
     "Mozilla/5.0"},
    {"shop", "SQL Injection", "BW-SQLI-UNION", "Deny", "192.0.2.2", "http://shop/search?q=2",
     kT0 + 3600, "curl/8.0"},
    {"shop", "Cross-Site Scripting", "BW-XSS-TAG", "Monitoring", "192.0.2.1", kHostileUrl,
     kT0 + 3600, kHostileAgent},
    {"blog", "SQL Injection", "BW-SQLI-UNION", "Redirect", "192.0.2.3", "http://blog/post?id=1",
     kT0 + 2 * kDay, "Mozilla/5.0"},
    {"blog", "Path Traversal", "BW-PATH-DOTS", "Pass", "192.0.2.1", "http://blog/files?f=../x",
     kT0 + 2 * kDay + 60, "Mozilla/5.0"},
    {"blog", "Path Traversal", "BW-PATH-DOTS", "Allow", "192.0.2.1", "http://blog/files",
     kT0 + 3 * kDay, ""},
};

// Starts from sample_event, then overrides the rule (stored as subcategory), policy, client and
// URL. The agent is stored only inside the header block, from which the report reads it back as
// latest[].user_agent. The last fixture event, with an empty agent, gives a "User-Agent:" line
// with no value.
void insert(const FixtureEvent& f) {
  sqlite_log_event_t e = bw::test::sample_event(f.site, f.category, f.when);
  e.subcategory = f.rule;
  e.policy = f.policy;
  e.client_ip = f.client;
  e.dest_url = f.url;
  const std::string headers =
      std::string("Host:") + f.site + "\r\nUser-Agent:" + f.agent + "\r\nAccept:*/*\r\n";
  // e.http_headers points into headers, which lives until the function returns and so past the
  // insert.
  e.http_headers = headers.c_str();
  ASSERT_EQ(velmont_sqlite3_insert_into_log_table(&e), SQLITE_OK);
}

// Statements run on a fresh SQLite file, for logs the engine would not write.
void make_db(const std::string& path, const std::vector<std::string>& statements) {
  // Uses raw SQLite instead of the engine, so the file holds only what the statements create. A
  // failing statement stops the helper and prints its SQL.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  for (const std::string& sql : statements)
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

// A full log table, but with no indexes and no config table unless a case adds them.
constexpr char kLogTable[] =
    "CREATE TABLE log(peer_ip TEXT, date INTEGER, gmt_diff INTEGER, match_start INTEGER,"
    " match_end INTEGER, server_name TEXT, category TEXT, subcategory TEXT, policy TEXT,"
    " client_ip TEXT, client_port TEXT, host_name TEXT, dest_url TEXT, request_method TEXT,"
    " site_profile TEXT, matched_pattern TEXT, error_string TEXT, reference_id TEXT,"
    " http_headers TEXT, text BLOB, severity INTEGER, site_id TEXT)";

// Reads the whole file as bytes; a missing file gives an empty string. Tests compare these bytes
// before and after a run.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// True for directories as well as files.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

class BwlogReportTest : public ::testing::Test {
 protected:
  // With TZ set to UTC, labels such as 2026-01-01 13:00:00 +00:00 and --since dates are read in
  // UTC. The log is closed before any test reads it.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_EQ(velmont_sqlite3_open(db_.c_str()), SQLITE_OK);
    for (const FixtureEvent& e : kEvents) insert(e);
    velmont_sqlite3_close();
    // With the threshold at 3, BW-SQLI-UNION (three distinct clients) is flagged and BW-PATH-DOTS
    // (one client) is not.
    limits_.many_clients = 3;
  }

  // Notices are cleared on each call, so notices_ holds only this read's. The returned error must
  // be empty.
  ReportData read(const ReportFilter& filter = {}) {
    ReportData d;
    notices_.clear();
    const std::string error = bw::bwlog::read_report(
        db_, filter, limits_, [&](const std::string& m) { notices_.push_back(m); }, &d);
    EXPECT_EQ(error, "");
    return d;
  }

  // Both indexes must exist for the DROP to succeed. Without them the log looks like one from an
  // earlier release.
  void drop_report_indexes() {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, "DROP INDEX log_report; DROP INDEX log_report_page", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
  }

  // args is taken by value, so the caller's vector keeps its contents. Output streams are emptied
  // first, so each check sees only this run's text.
  int run(std::vector<const char*> args, const std::string& db) {
    args.insert(args.begin(), {"bwlog", "--db", db.c_str()});
    out_.str("");
    err_.str("");
    return bw::bwlog::run(static_cast<int>(args.size()), args.data(), out_, err_);
  }

  bw::test::TempDir dir_;
  std::string db_ = dir_.file("Brakewell_db.bwb");
  // Defaults, except many_clients set in SetUp; single tests may change more.
  ReportLimits limits_;
  std::vector<std::string> notices_;
  std::ostringstream out_, err_;
};

// Keeps the list's order and leaves a trailing space, so expectations check the ranking as well as
// the counts.
std::string names(const std::vector<bw::bwlog::NamedCount>& list) {
  std::string s;
  for (const auto& n : list) s += n.name + "=" + std::to_string(n.events) + " ";
  return s;
}

TEST_F(BwlogReportTest, FiguresOfTheWholeLog) {
  const ReportData d = read();
  EXPECT_EQ(d.schema_version, 7);
  EXPECT_EQ(d.events, 6);
  EXPECT_EQ(d.refused, 3);  // two Deny, one Redirect
  // first_date and last_date are dereferenced directly: a log with events has both.
  EXPECT_EQ(*d.first_date, kT0);
  EXPECT_EQ(*d.last_date, kT0 + 3 * kDay);
  // Unset for an unfiltered read. FiltersBySiteAndPeriod shows a filtered read that matches
  // nothing setting it to the log's total.
  EXPECT_FALSE(d.log_events);
  // Sorted by count, highest first; ties go by name. Allow, Monitoring, Pass and Redirect each
  // have 1 and follow Deny in alphabetical order.
  EXPECT_EQ(names(d.policies), "Deny=2 Allow=1 Monitoring=1 Pass=1 Redirect=1 ");
  EXPECT_EQ(names(d.categories), "SQL Injection=3 Path Traversal=2 Cross-Site Scripting=1 ");

  ASSERT_EQ(d.rules.size(), 3u);
  EXPECT_EQ(d.distinct_rules, 3);
  const auto& top = d.rules[0];
  EXPECT_EQ(top.subcategory + "/" + top.category, "BW-SQLI-UNION/SQL Injection");
  EXPECT_EQ(top.events, 3);
  EXPECT_EQ(top.clients, 3);
  EXPECT_EQ(top.refused, 3);
  EXPECT_TRUE(top.likely_false_positive);
  EXPECT_EQ(d.rules[1].subcategory, "BW-PATH-DOTS");
  EXPECT_EQ(d.rules[1].clients, 1);  // four events from one client are not flagged
  EXPECT_FALSE(d.rules[1].likely_false_positive);

  EXPECT_EQ(names(d.clients.entries), "192.0.2.1=4 192.0.2.2=1 192.0.2.3=1 ");
  EXPECT_EQ(d.clients.distinct, 3);
  EXPECT_EQ(names(d.pages.entries),
            "http://blog/files=2 http://shop/search=2 http://blog/post=1 "
            "http://shop/search/<script>document.title='pwned'</script>=1 ");
  EXPECT_EQ(d.pages.distinct, 4);
  EXPECT_EQ(names(d.sites.entries), "blog=3 shop=3 ");

  // Four days: one bar per day, stacked by category.
  EXPECT_EQ(d.timeline.bucket_seconds, kDay);
  // Series are ordered by total: SQL Injection 3, Path Traversal 2, Cross-Site Scripting 1.
  EXPECT_EQ(d.timeline.series,
            (std::vector<std::string>{"SQL Injection", "Path Traversal", "Cross-Site Scripting"}));
  std::string cells;
  // c.series indexes timeline.series. Day one holds events 1 and 2 (series 0) and event 3 (series
  // 2). 2026-01-02 has no events and gets no cell.
  for (const auto& c : d.timeline.cells)
    cells += bw::bwlog::bucket_label(d.timeline, c.bucket) + ":" + std::to_string(c.series) + "=" +
             std::to_string(c.events) + " ";
  EXPECT_EQ(cells, "2026-01-01:0=2 2026-01-01:2=1 2026-01-03:0=1 2026-01-03:1=1 2026-01-04:1=1 ");

  // Newest first by rowid, so index 0 is rowid 6 and index 3 is rowid 3, the hostile event.
  ASSERT_EQ(d.latest.size(), 6u);
  EXPECT_EQ(d.latest[0].rowid, 6);
  EXPECT_EQ(d.latest[3].url, kHostileUrl);
  EXPECT_EQ(d.latest[3].user_agent, kHostileAgent);
  EXPECT_EQ(d.latest[3].policy, "Monitoring");
  EXPECT_EQ(bw::bwlog::event_time(d.latest[3]), "2026-01-01 13:00:00 +00:00");
}

TEST_F(BwlogReportTest, FiltersBySiteAndPeriod) {
  ReportFilter blog;
  // Of blog's three events, only the Redirect counts as refused; Pass and Allow do not.
  blog.sites = {"blog"};
  ReportData d = read(blog);
  EXPECT_EQ(d.events, 3);
  EXPECT_EQ(d.refused, 1);
  EXPECT_EQ(names(d.sites.entries), "blog=3 ");
  EXPECT_EQ(d.latest.size(), 3u);

  ReportFilter period;  // the two events of the third day, a minute apart
  // The event at kT0 + 2 * kDay + 60 is counted, so until includes its own second. This shorter
  // period gets hour buckets. The two events share the 12:00 hour but differ in category, giving
  // two cells.
  period.since = kT0 + kDay;
  period.until = kT0 + 2 * kDay + 60;
  d = read(period);
  EXPECT_EQ(d.events, 2);
  EXPECT_EQ(d.timeline.bucket_seconds, 3600);
  ASSERT_EQ(d.timeline.cells.size(), 2u);
  EXPECT_EQ(bw::bwlog::bucket_label(d.timeline, d.timeline.cells[0].bucket), "2026-01-03 12:00");

  ReportFilter nothing;
  // Nothing is on or after this date. log_events still gives the whole log's 6, which the page
  // uses to say how many events the log holds in all.
  nothing.since = kT0 + 10 * kDay;
  d = read(nothing);
  EXPECT_EQ(d.events, 0);
  EXPECT_EQ(*d.log_events, 6);
  EXPECT_TRUE(d.rules.empty() && d.latest.empty() && d.timeline.cells.empty());
}

TEST_F(BwlogReportTest, TimelineFoldsMinorCategoriesIntoOther) {
  const struct {
    int series;
    std::vector<std::string> want;
  } cases[] = {
      {1, {"SQL Injection", "Other"}},
      // A single category left over keeps its name.
      {2, {"SQL Injection", "Path Traversal", "Cross-Site Scripting"}},
  };
  // limits_ persists across iterations, and each read recomputes the timeline. With 1 series, Path
  // Traversal (2) and Cross-Site Scripting (1) fold into Other. With 2, only one category is left
  // over, and it keeps its name. The total stays 6 either way.
  for (const auto& c : cases) {
    limits_.timeline_series = c.series;
    const ReportData d = read();
    EXPECT_EQ(d.timeline.series, c.want) << c.series;
    long long total = 0;
    for (const auto& cell : d.timeline.cells) total += cell.events;
    EXPECT_EQ(total, 6) << c.series;
  }
}

TEST(BwlogReportEscaping, MarkupControlsAndBrokenUtf8) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain /path?a=1", "plain /path?a=1"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"' onload=x &amp;", "&quot;&#39; onload=x &amp;amp;"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"bad\xff\xc3", "bad\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is not UTF-8
      {std::string("a\0b\r\n\x7f", 6),
       "a\xe2\x90\x80"
       "b\xe2\x90\x8d\xe2\x90\x8a\xe2\x90\xa1"},
  };
  // &amp; is escaped again, so no entity passes through untouched. Each invalid byte becomes one
  // replacement character, so the encoded surrogate's three bytes give three. NUL, CR, LF and DEL
  // each become a visible three-byte symbol; the explicit length 6 keeps the NUL in the input.
  for (const auto& c : cases) EXPECT_EQ(bw::bwlog::html_escape(c.in), c.want) << c.in;
}

TEST_F(BwlogReportTest, RequestDataReachesThePageOnlyEscaped) {
  const ReportData d = read();
  bw::bwlog::ReportHeader h;
  h.database = "<db>";
  h.filter.sites = {"<site>"};
  // The database name and site filter in the header are escaped too.
  const std::string html = bw::bwlog::render_html(d, h, limits_);
  for (const char* raw : {"<script>document", "<img src=x", "<b>x</b>", "<db>", "<site>"})
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  EXPECT_NE(html.find("&lt;img src=x onerror=&quot;document.title=&#39;pwned&#39;&quot;&gt;"),
            std::string::npos);
  EXPECT_NE(html.find("/search/&lt;script&gt;document.title=&#39;pwned&#39;&lt;/script&gt;"),
            std::string::npos);
  // No script of its own, and a policy that would refuse any that got in.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // A meta policy of default-src 'none' allows only the hashed stylesheet.
  EXPECT_NE(html.find("content=\"default-src 'none'; style-src 'sha256-"), std::string::npos);

  // JSON is not HTML, so the agent keeps its markup and only its quotes are JSON-escaped.
  // logged_only is events minus refused: 6 - 3.
  const std::string json = bw::bwlog::render_json(d, h, limits_);
  EXPECT_NE(json.find("\"user_agent\":\"<img src=x onerror=\\\"document.title='pwned'\\\">\""),
            std::string::npos);
  EXPECT_NE(json.find("\"events\":6,\"refused\":3,\"logged_only\":3"), std::string::npos);
}

// A log the engine opened has the report's indexes; one written by an
// earlier release (dropped here) gets them from its first report.
TEST_F(BwlogReportTest, CommandWritesBothFilesAndBuildsIndexesOnce) {
  // An engine-opened log has both log_report indexes. The first report after dropping them says it
  // is building them and recreates both. The HTML file is written with mode 0600.
  EXPECT_EQ(
      bw::test::scalar(db_, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'log_report%'"), 2);
  drop_report_indexes();
  const std::string html = dir_.file("r.html"), json = dir_.file("r.json");
  ASSERT_EQ(run({"report", "--html", html.c_str(), "--json", json.c_str()}, db_), 0) << err_.str();
  EXPECT_NE(err_.str().find("building the report's indexes"), std::string::npos);
  EXPECT_NE(read_file(html).find("id=\"chart-timeline\""), std::string::npos);
  EXPECT_EQ(read_file(json).rfind("{\"database\":", 0), 0u);
  struct stat st {};
  ASSERT_EQ(stat(html.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(
      bw::test::scalar(db_, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'log_report%'"), 2);

  // "-" sends the JSON to standard output. Since 2026-01-03 with both sites matches events 4, 5
  // and 6. No message is printed because the indexes now exist.
  ASSERT_EQ(run({"report", "--json", "-", "--site", "shop,blog", "--since", "2026-01-03"}, db_), 0);
  EXPECT_EQ(err_.str(), "");  // the indexes are there now
  EXPECT_NE(out_.str().find("\"events\":3,"), std::string::npos);

  // The engine keeps storing events into the indexed log.
  ASSERT_EQ(velmont_sqlite3_open(db_.c_str()), SQLITE_OK);
  // INDEXED BY makes SQLite fail unless log_report exists, so a count of 8 shows the engine still
  // writes into the indexed log.
  insert(kEvents[0]);
  insert(kEvents[1]);
  velmont_sqlite3_close();
  EXPECT_EQ(bw::test::scalar(db_, "SELECT count(*) FROM log INDEXED BY log_report"), 8);
}

// A user who may only read the log gets the report, and the log stays as
// it was. As root, the check runs in a child that drops to nobody.
TEST_F(BwlogReportTest, ReadOnlyLogIsNeverModified) {
  // Only root can switch to another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the report as another user";
  drop_report_indexes();  // a log of an earlier release, which the report would index
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // An open connection keeps the write-ahead log's files, as a running server does.
  sqlite3* server = nullptr;
  // The server connection is closed only after the child exits, so the write-ahead log's files
  // exist for the whole run. Mode 0644 lets the child read the log but not write it.
  ASSERT_EQ(sqlite3_open(db_.c_str(), &server), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(server, "SELECT count(*) FROM log", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const char* suffix : {"", "-wal", "-shm"}) chmod((db_ + suffix).c_str(), 0644);
  const std::string before = read_file(db_);
  const std::string html = dir_.file("ro.html");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0757), 0);  // the child may write its report here

  // The child must get a report, exit 0 and say the log is read-only for this user. Exit code 99
  // means dropping privileges failed, and 10 + rc means otherwise. _exit keeps the child from
  // running the parent's test teardown.
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    std::ostringstream out, err;
    const char* args[] = {"bwlog", "--db", db_.c_str(), "report", "--html", html.c_str()};
    const int rc = bw::bwlog::run(6, args, out, err);
    const bool told = err.str().find("read-only for this user") != std::string::npos;
    _exit(rc == 0 && told ? 0 : 10 + rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  sqlite3_close(server);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  // The log's bytes are unchanged and it still has no index, though the report would index a
  // writable log of an earlier release. The page still counts all 6 events.
  EXPECT_EQ(read_file(db_), before);
  EXPECT_EQ(bw::test::scalar(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'index'"), 0);
  EXPECT_NE(read_file(html).find("data-count=\"6\""), std::string::npos);
}

TEST_F(BwlogReportTest, BadInputsGiveAMessageAndAnExitStatus) {
  const std::string garbage = dir_.file("garbage.bwb"), truncated = dir_.file("truncated.bwb"),
                    no_log = dir_.file("nolog.bwb"), few_columns = dir_.file("columns.bwb"),
                    newer = dir_.file("newer.bwb"), odd_version = dir_.file("odd.bwb"),
                    older = dir_.file("older.bwb"), empty = dir_.file("empty.bwb");
  // 4096 bytes of 'x' are not an SQLite file.
  std::ofstream(garbage) << std::string(4096, 'x');
  {
    // A log cut in the middle of its pages.
    ASSERT_EQ(velmont_sqlite3_open(truncated.c_str()), SQLITE_OK);
    // 200 events with 3000-byte URLs make the file far larger than 96 KiB, so the cut removes
    // pages.
    std::string long_url(3000, 'a');
    for (int i = 0; i < 200; ++i) {
      FixtureEvent e = kEvents[i % 6];
      e.url = long_url.c_str();
      insert(e);
    }
    velmont_sqlite3_close();
    ASSERT_EQ(truncate(truncated.c_str(), 96 * 1024), 0);
  }
  // no_log has only an unrelated table; few_columns lacks columns the report needs; newer and
  // odd_version carry a schema version the report refuses; older is at version 6 and holds one
  // readable row.
  make_db(no_log, {"CREATE TABLE other(x)"});
  make_db(few_columns, {"CREATE TABLE log(date INTEGER, category TEXT)"});
  make_db(newer,
          {kLogTable, "CREATE TABLE config(version INTEGER)", "INSERT INTO config VALUES(8)"});
  make_db(odd_version,
          {kLogTable, "CREATE TABLE config(version)", "INSERT INTO config VALUES('seven')"});
  make_db(older, {kLogTable, "CREATE TABLE config(version INTEGER)", "INSERT INTO config VALUES(6)",
                  "INSERT INTO log(date, host_name, category, policy) VALUES(1767268800, 'shop', "
                  "'SQL', 'Deny')"});
  ASSERT_EQ(velmont_sqlite3_open(empty.c_str()), SQLITE_OK);
  velmont_sqlite3_close();

  const struct {
    std::string db;
    std::vector<const char*> extra;
    int status;
    const char* message;  // in the error output
    const char* page;     // in the report, when one is written
  } cases[] = {
      {dir_.file("missing.bwb"), {}, 1, "no attack log at", nullptr},
      {dir_.path(), {}, 1, "is not a file", nullptr},
      {garbage, {}, 1, "is not an attack log: file is not a database", nullptr},
      {truncated, {}, 1, "is damaged: database disk image is malformed", nullptr},
      {no_log, {}, 1, "it has no table log", nullptr},
      {few_columns, {}, 1, "table log lacks gmt_diff, subcategory", nullptr},
      {newer, {}, 1, "has schema version 8 (a newer release)", nullptr},
      {odd_version, {}, 1, "schema version 'seven'", nullptr},
      {older, {}, 0, "", "data-count=\"1\""},
      {empty, {}, 0, "no events in the whole log", "The attack log holds no events."},
      {db_,
       {"--since", "2030-01-01"},
       0,
       "no events in",
       "No event matches 2030-01-01 00:00:00 to the end"},
      {db_, {"--site", "nope"}, 0, "no events in", "; the attack log holds 6 events in all."},
  };
  // Status 1 means no page was written. Status 0 means a page, even an empty one. The page is
  // deleted before each case, so an earlier case's page cannot satisfy the check.
  for (const auto& c : cases) {
    const std::string html = dir_.file("case.html");
    unlink(html.c_str());
    std::vector<const char*> args = {"report", "--html", html.c_str()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(run(args, c.db), c.status) << c.db << "\n" << err_.str();
    EXPECT_NE(err_.str().find(c.message), std::string::npos) << c.db << "\n" << err_.str();
    if (c.page != nullptr)
      EXPECT_NE(read_file(html).find(c.page), std::string::npos) << c.db;
    else
      EXPECT_FALSE(exists(html)) << c.db;
  }
  // Nothing was created or added to the foreign files.
  EXPECT_FALSE(exists(dir_.file("missing.bwb")));
  // The report added nothing to a foreign file: its single table is still the only schema entry.
  EXPECT_EQ(bw::test::scalar(no_log, "SELECT count(*) FROM sqlite_master"), 1);
}

// Each command line exits with status 2 and a message. The log's bytes stay the same and no page
// is created. The last case names the log itself as the output.
TEST_F(BwlogReportTest, UsageErrors) {
  const std::string html = dir_.file("u.html");
  const std::vector<std::vector<const char*>> bad = {
      {"report"},
      {"report", "--html"},
      {"report", "--html", html.c_str(), "--category", "SQL"},
      {"report", "--html", html.c_str(), "--from", "2026-01-01"},
      {"report", "--html", html.c_str(), "--since", "2026-02-01", "--until", "2026-01-01"},
      {"report", "--html", html.c_str(), "--until", "soon"},
      {"report", "--html", html.c_str(), "extra"},
      {"report", "--html", "-", "--json", "-"},
      {"report", "--html", db_.c_str()},  // would overwrite the log
  };
  const std::string log_before = read_file(db_);
  for (const auto& args : bad) {
    EXPECT_EQ(run(args, db_), 2) << args.back();
    EXPECT_FALSE(err_.str().empty());
  }
  EXPECT_EQ(read_file(db_), log_before);
  EXPECT_FALSE(exists(html));
}

TEST(BwlogReportUserAgent, FoundByNameInAnyCase) {
  const struct {
    const char* headers;
    const char* want;
  } cases[] = {
      {"Host:a\r\nUser-Agent:curl/8\r\nAccept:*/*\r\n", "curl/8"},
      {"user-agent: spaced \r\n", "spaced "},
      {"X-User-Agent:no\r\nHost:a\r\n", ""},
      {"USER-AGENT:last", "last"},
      {"", ""},
  };
  // Only the header named exactly User-Agent matches, in any case, so X-User-Agent does not. A
  // space after the colon is dropped but trailing spaces are kept. A last line without CRLF is
  // still read, and empty headers give "".
  for (const auto& c : cases) EXPECT_EQ(bw::bwlog::user_agent_of(c.headers), c.want) << c.headers;
}

}  // namespace
