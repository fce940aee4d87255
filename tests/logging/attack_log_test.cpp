// Attack-log database: schema creation and upgrade, storage, the query
// interface with its filters, paging and export, and concurrent inserts.
#include "engine/logging/attack_log.h"

#include "tests/logging/log_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bw::test::sample_event;
using bw::test::scalar;

// The velmont_sqlite3_* calls take no handle, so the attack-log module holds the open database and
// the current statement between calls. Each test gets a fresh file in its own temporary directory,
// opened in SetUp and closed in TearDown.
class AttackLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(velmont_sqlite3_open(db_.c_str()), SQLITE_OK); }
  void TearDown() override { velmont_sqlite3_close(); }

  void insert(const char* host, const char* category, time_t when, const char* ref = "r",
              const char* ip = "192.0.2.7") {
    sqlite_log_event_t e = sample_event(host, category, when, ref);
    e.client_ip = ip;
    ASSERT_EQ(velmont_sqlite3_insert_into_log_table(&e), SQLITE_OK);
  }

  // Rowids of the rows the current statement yields (full-row reader).
  std::vector<int> rows() {
    std::vector<int> out;
    while (velmont_sqlite3_step() == SQLITE_ROW) {
      sqlite_log_event_t e{};
      velmont_sqlite3_process_row(&e);
      out.push_back(e.rowid);
    }
    velmont_sqlite3_finalize();
    return out;
  }

  bw::test::TempDir dir_;
  // Members are initialized in declaration order, so dir_ exists before db_ asks it for a path.
  std::string db_ = dir_.file("Brakewell_db.bwb");
};

// Builds a table with 20 columns (cid 0 to 19) in the earlier layout. Opening it must append
// severity as cid 20 and site_id as cid 21, keep both old rows (2 + 1 = 3 rows), and leave the
// stored version at 6.
TEST(AttackLogSchema, EarlierReleaseGainsSeverityAndSiteIdAndKeepsRows) {
  bw::test::TempDir dir;
  const std::string db = dir.file("old.bwb");
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h,
                         "CREATE TABLE log(peer_ip TEXT, date INTEGER, gmt_diff INTEGER,"
                         " match_start INTEGER, match_end INTEGER, server_name TEXT,"
                         " category TEXT, subcategory TEXT, policy TEXT, client_ip TEXT,"
                         " client_port TEXT, host_name TEXT, dest_url TEXT,"
                         " request_method TEXT, site_profile TEXT, matched_pattern TEXT,"
                         " error_string TEXT, reference_id TEXT, http_headers TEXT, text BLOB);"
                         "CREATE TABLE config(version INTEGER); INSERT INTO config VALUES(6);"
                         "INSERT INTO log(date, host_name, reference_id) VALUES(5, 'a', 'old1');"
                         "INSERT INTO log(date, host_name, reference_id) VALUES(6, 'b', 'old2');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);

  ASSERT_EQ(velmont_sqlite3_open(db.c_str()), SQLITE_OK);
  EXPECT_EQ(check_exist_severity(), SQLITE_OK);
  EXPECT_EQ(check_exist_site_id(), SQLITE_OK);
  sqlite_log_event_t e = sample_event("c", "SQL", 7);
  ASSERT_EQ(velmont_sqlite3_insert_into_log_table(&e), SQLITE_OK);
  velmont_sqlite3_close();

  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM log"), 3);
  EXPECT_EQ(scalar(db, "SELECT cid FROM pragma_table_info('log') WHERE name='severity'"), 20);
  EXPECT_EQ(scalar(db, "SELECT cid FROM pragma_table_info('log') WHERE name='site_id'"), 21);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM config"), 1);
  EXPECT_EQ(scalar(db, "SELECT version FROM config"), 6);
  // sample_event gives severity 3, and the insert stores it in the new column.
  EXPECT_EQ(scalar(db, "SELECT severity FROM log WHERE host_name='c'"), 3);
}

// A fresh file gets version 7 and 22 columns. The second open must not add another config row.
TEST(AttackLogSchema, OpeningTwiceLeavesOneVersionRow) {
  bw::test::TempDir dir;
  const std::string db = dir.file("new.bwb");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(velmont_sqlite3_open(db.c_str()), SQLITE_OK);
    velmont_sqlite3_close();
  }
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM config"), 1);
  EXPECT_EQ(scalar(db, "SELECT version FROM config"), 7);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_table_info('log')"), 22);
}

// A missing directory yields the plain SQLite code, along with a message.
TEST(AttackLogSchema, OpenFailureReturnsTheSqliteCode) {
  EXPECT_EQ(velmont_sqlite3_open("/nonexistent-dir/x.bwb"), SQLITE_CANTOPEN);
  EXPECT_NE(std::string(velmont_sqlite3_errmsg()), "");

  // A link in place of the database is refused, and its target not created.
  bw::test::TempDir dir;
  const std::string target = dir.file("elsewhere.db");
  ASSERT_EQ(symlink(target.c_str(), dir.file("x.bwb").c_str()), 0);
  // The open through the link must fail, and access() shows the link target was never created.
  EXPECT_NE(velmont_sqlite3_open(dir.file("x.bwb").c_str()), SQLITE_OK);
  EXPECT_NE(access(target.c_str(), F_OK), 0);
}

// The first row in an empty table gets rowid 1.
TEST_F(AttackLogTest, StoredEventReadsBackFieldByField) {
  sqlite_log_event_t in = sample_event("shop", "SQL Injection", 1262300000, "abcd-0123-4567-89ef");
  in.text = "";
  in.text_len = 0;
  ASSERT_EQ(velmont_sqlite3_insert_into_log_table(&in), SQLITE_OK);

  ASSERT_EQ(velmont_sqlite3_get_row_from_log(1), 1);
  ASSERT_EQ(velmont_sqlite3_step(), SQLITE_ROW);
  sqlite_log_event_t out{};
  velmont_sqlite3_process_row(&out);
  EXPECT_EQ(out.rowid, 1);
  EXPECT_EQ(out.time, in.time);
  struct tm local {};
  localtime_r(&in.time, &local);
  // The stored offset is the local zone's offset at the event's own time, not at the time of the
  // insert.
  EXPECT_EQ(out.gmt_diff, local.tm_gmtoff);
  // The match bounds 4 and 16 are the values sample_event sets.
  EXPECT_EQ(out.match_start, 4);
  EXPECT_EQ(out.match_end, 16);
  const char* const sent[] = {in.peer_ip, in.server_name, in.category, in.subcategory,
                              in.policy, in.client_ip, in.client_port, in.host_name,
                              in.dest_url, in.request_method, in.site_profile,
                              in.matched_pattern, in.error_string, in.reference_id,
                              in.http_headers, in.site_id};
  const char* const got[] = {out.peer_ip, out.server_name, out.category, out.subcategory,
                             out.policy, out.client_ip, out.client_port, out.host_name,
                             out.dest_url, out.request_method, out.site_profile,
                             out.matched_pattern, out.error_string, out.reference_id,
                             out.http_headers, out.site_id};
  // The two arrays list the fields in the same order, so the index in the message names the field
  // that differs.
  for (size_t i = 0; i < std::size(sent); ++i) EXPECT_STREQ(got[i], sent[i]) << "field " << i;
  EXPECT_EQ(out.text_len, 0u);
  EXPECT_EQ(out.severity, 3);
  velmont_sqlite3_finalize();
}

// Both an empty and a null host name report success yet store no row.
TEST_F(AttackLogTest, EventWithoutHostNameIsNotStoredButSucceeds) {
  sqlite_log_event_t e = sample_event("", "SQL", 1);
  EXPECT_EQ(velmont_sqlite3_insert_into_log_table(&e), SQLITE_OK);
  e.host_name = nullptr;
  EXPECT_EQ(velmont_sqlite3_insert_into_log_table(&e), SQLITE_OK);
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM log"), 0);
}

// The bytes hold a NUL and 0xff. Reading them back by text_len shows the text is kept as a blob,
// not cut at the first NUL.
TEST_F(AttackLogTest, BlobWithBinaryBytesRoundTrips) {
  const char bytes[] = {'a', '\0', 'b', '\xff'};
  sqlite_log_event_t e = sample_event("shop", "SQL", 1);
  e.text = bytes;
  e.text_len = sizeof bytes;
  ASSERT_EQ(velmont_sqlite3_insert_into_log_table(&e), SQLITE_OK);
  ASSERT_EQ(velmont_sqlite3_get_row_from_log(1), 1);
  ASSERT_EQ(velmont_sqlite3_step(), SQLITE_ROW);
  sqlite_log_event_t out{};
  velmont_sqlite3_process_row(&out);
  ASSERT_EQ(out.text_len, sizeof bytes);
  EXPECT_EQ(std::string(out.text, out.text_len), std::string(bytes, sizeof bytes));
  velmont_sqlite3_finalize();
}

// Counts per category under each site filter, over events:
//   a/SQL, b/SQL, b/XSS, "it's"/SQL, " b"/XSS
TEST_F(AttackLogTest, SiteFilterLists) {
  insert("a", "SQL", 10);
  insert("b", "SQL", 10);
  insert("b", "XSS", 10);
  insert("it's", "SQL", 10);
  insert(" b", "XSS", 10);
  // Empty entries are ignored ("a,,b" gives 1 + 2 = 3, and ",," matches all 5). Spaces are part of
  // the name ("a, b" gives a and " b", 2 events). "all" matches every site in either case, but
  // site names compare exactly ("A" gives 0). Quotes in names match literally.
  struct Case {
    const char* site;
    int events;
  } cases[] = {
      {nullptr, 5},        {"", 5},      {"All", 5},         {"all", 5},
      {"a", 1},            {"a,,b", 3},  {",a,", 1},         {"b", 2},
      {" b", 1},           {"a, b", 2},  {"it's", 1},        {"x' OR '1'='1", 0},
      {",,", 5},           {"A", 0},     {"a,b,it's, b", 5},
  };
  for (const Case& c : cases) {
    // get_sites reports 1 when the statement is ready. The loop sums the per-category counts.
    ASSERT_EQ(get_sites(nullptr, nullptr, c.site, nullptr, nullptr), 1);
    int total = 0;
    while (velmont_sqlite3_step() == SQLITE_ROW) {
      sqlite_log_site_t s{};
      velmont_sqlite3_process_row_site(&s);
      total += s.sum;
    }
    velmont_sqlite3_finalize();
    EXPECT_EQ(total, c.events) << "site filter '" << (c.site ? c.site : "(null)") << "'";
  }
}

TEST_F(AttackLogTest, CategoryAddressAndDateFiltersCombine) {
  insert("a", "SQL", 100, "r1", "1.1.1.1");
  insert("a", "XSS", 200, "r2", "1.1.1.1");
  insert("a", "SQL", 300, "r3", "2.2.2.2");
  insert("b", "Bad \"quote\"", 300, "r4", "2.2.2.2");
  // With dates 100, 200, 300 and 300, the range 100..200 yields r1 and r2. From 101 with no upper
  // bound it yields the other three. A comma-separated category list matches any of its entries,
  // combined with the address filter.
  struct Case {
    const char *from, *to, *category, *ip;
    int events;
  } cases[] = {
      {"100", "200", nullptr, nullptr, 2},   // bounds inclusive
      {"101", nullptr, nullptr, nullptr, 3}, // missing "to": no upper bound
      {nullptr, "99", nullptr, nullptr, 0},
      {nullptr, nullptr, "SQL", "2.2.2.2", 1},
      {nullptr, nullptr, "SQL,XSS", "1.1.1.1", 2},
      {nullptr, nullptr, "Bad \"quote\"", nullptr, 1},
      {nullptr, nullptr, "sql", nullptr, 0},  // exact comparison
      {"abc", nullptr, nullptr, nullptr, 0},  // a non-number matches nothing
  };
  for (const Case& c : cases) {
    ASSERT_EQ(velmont_sqlite3_get_log_summary(c.from, c.to, nullptr, c.category, c.ip), 1);
    int total = 0;
    while (velmont_sqlite3_step() == SQLITE_ROW) {
      sqlite_log_summary_t s{};
      velmont_sqlite3_process_row_summary(&s);
      total += s.event_sum;
    }
    velmont_sqlite3_finalize();
    EXPECT_EQ(total, c.events) << (c.from ? c.from : "-") << ".." << (c.to ? c.to : "-") << " "
                               << (c.category ? c.category : "-") << " " << (c.ip ? c.ip : "-");
  }
}

// Equal counts fall back to ascending name, so SQL precedes XSS and Agent precedes Bot.
TEST_F(AttackLogTest, SummaryOrdersByCountThenName) {
  for (const char* cat : {"XSS", "SQL", "SQL", "Bot", "XSS", "Agent"}) insert("a", cat, 1);
  ASSERT_EQ(velmont_sqlite3_get_log_summary(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  std::vector<std::pair<std::string, int>> got;
  while (velmont_sqlite3_step() == SQLITE_ROW) {
    sqlite_log_summary_t s{};
    velmont_sqlite3_process_row_summary(&s);
    got.emplace_back(s.section_name, s.event_sum);
  }
  velmont_sqlite3_finalize();
  const std::vector<std::pair<std::string, int>> want = {
      {"SQL", 2}, {"XSS", 2}, {"Agent", 1}, {"Bot", 1}};
  EXPECT_EQ(got, want);

  // The event with an empty category is left out of the list of category names, which comes back
  // sorted alphabetically.
  insert("a", "", 1);
  ASSERT_EQ(categories(), 1);
  std::vector<std::string> names;
  while (velmont_sqlite3_step() == SQLITE_ROW) names.push_back(velmont_sqlite3_process_category_name());
  velmont_sqlite3_finalize();
  EXPECT_EQ(names, (std::vector<std::string>{"Agent", "Bot", "SQL", "XSS"}));
}

// Rows 1 to 45 belong to site a with times 1001 to 1045, and row 46 belongs to "other". Twenty
// rows per page, newest first, give page 1 = 45..26, page 2 = 25..6, page 3 = 5..1 and an empty
// page 4.
TEST_F(AttackLogTest, PagesOfTwentyOverFortyFiveEvents) {
  for (int i = 1; i <= 45; ++i) insert("a", "SQL", 1000 + i);
  insert("other", "SQL", 1000);  // filtered out
  struct Case {
    int page, first, count;
  } cases[] = {{1, 45, 20}, {2, 25, 20}, {3, 5, 5}, {4, 0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(get_log_by_category(nullptr, nullptr, "a", nullptr, 0, 20, 1, c.page, nullptr), 1);
    std::vector<int> ids;
    while (velmont_sqlite3_step() == SQLITE_ROW) {
      sqlite_log_category_t r{};
      velmont_sqlite3_process_row_category(&r);
      ids.push_back(r.rowid);
      EXPECT_EQ(r.time, 1000 + r.rowid);
      EXPECT_STREQ(r.section_name, "SQL");
    }
    velmont_sqlite3_finalize();
    ASSERT_EQ(static_cast<int>(ids.size()), c.count) << "page " << c.page;
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(ids[i], c.first - i) << "page " << c.page;
  }
}

// Site a owns rows 1, 3 and 4, and b owns row 2. As the cases show, up 0 steps to the next newer
// row of the site, up 2 to the next older one, and up 1 returns the row itself. Row 4 has no newer
// row.
TEST_F(AttackLogTest, NeighbourNavigation) {
  insert("a", "SQL", 1, "r1");
  insert("b", "SQL", 2, "r2");
  insert("a", "SQL", 3, "r3");
  insert("a", "SQL", 4, "r4");
  struct Case {
    int rowid, up;
    const char* ref;
    std::vector<int> want;
  } cases[] = {
      {1, 0, nullptr, {3}},  // next newer of site a skips b's row
      {4, 2, nullptr, {3}},
      {3, 2, nullptr, {1}},
      {3, 1, nullptr, {3}},
      {4, 0, nullptr, {}},
      {0, 0, "r2", {2}},      // by reference ID, filters ignored
      {0, 0, "nope", {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(get_next_row(nullptr, nullptr, "a", nullptr, c.rowid, c.up, c.ref, nullptr), 1);
    EXPECT_EQ(rows(), c.want) << "rowid " << c.rowid << " up " << c.up;
  }
}

// Events ref1 to ref5 have dates 100 to 500. A known reference ID starts the export after that
// row. An unknown one falls back to the date, which is inclusive (300 gives rows 3, 4 and 5). When
// the reference lies before the date, the date wins. A date past every row returns 0 and prepares
// nothing to read.
TEST_F(AttackLogTest, ExportAfterKnownAndUnknownReferenceIds) {
  for (int i = 1; i <= 5; ++i) insert("a", "SQL", 100 * i, ("ref" + std::to_string(i)).c_str());
  struct Case {
    const char* date;
    const char* ref;
    int result;
    std::vector<int> want;
  } cases[] = {
      {"0", "ref2", 1, {3, 4, 5}},
      {"0", "unknown", 1, {1, 2, 3, 4, 5}},
      {"300", "unknown", 1, {3, 4, 5}},
      {"300", "ref1", 1, {3, 4, 5}},  // ref1 lies before the date
      {nullptr, "", 1, {1, 2, 3, 4, 5}},
      {"0", "ref5", 1, {}},
      {"501", "x", 0, {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(velmont_sqlite3_get_data_from_log(c.date, c.ref), c.result) << c.ref;
    if (c.result == 1) {
      EXPECT_EQ(rows(), c.want) << c.ref << " from " << (c.date ? c.date : "-");
    }
  }
  // Before any step, after ref3 the statement reports rowid 4, and remain_rows_count gives 1 for
  // the one row after it.
  ASSERT_EQ(velmont_sqlite3_get_data_from_log("0", "ref3"), 1);
  EXPECT_EQ(velmont_sqlite3_get_rowid(), 4);
  EXPECT_EQ(velmont_sqlite3_remain_rows_count(), 1);
  velmont_sqlite3_finalize();
}

// Closing first clears any connection an earlier test left. Each call then reports its own failure
// value instead of touching a database.
TEST(AttackLogQuery, QueriesWithoutAnOpenDatabaseFailCleanly) {
  velmont_sqlite3_close();
  EXPECT_EQ(velmont_sqlite3_get_row_from_log(1), -5);
  EXPECT_NE(std::string(velmont_sqlite3_get_msg()), "");
  EXPECT_EQ(velmont_sqlite3_step(), SQLITE_MISUSE);
  EXPECT_EQ(velmont_sqlite3_remain_rows_count(), -1);
}

// Server children insert at the same time into one file; with a parent
// connection inherited across fork.
TEST_F(AttackLogTest, EightForkedWritersStoreEveryEvent) {
  constexpr int kChildren = 8;
  constexpr int kEach = 250;
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        sqlite_log_event_t e = sample_event("a", "SQL", i);
        const auto start = std::chrono::steady_clock::now();
        const int rc = velmont_sqlite3_insert_into_log_table(&e);
        if (rc != SQLITE_OK) {
          ++failures;
          // The elapsed time shows how long an insert waited before it failed, which separates
          // lock timeouts from immediate errors.
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start).count();
          std::fprintf(stderr, "child %d event %d: %d %s after %lld ms\n", c, i, rc,
                       velmont_sqlite3_errmsg(), static_cast<long long>(ms));
        }
      }
      // _exit skips atexit handlers and stdio flushing, so the child runs none of gtest's shutdown
      // and does not run the fixture's teardown.
      _exit(failures == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM log"), kChildren * kEach);
}

}  // namespace
