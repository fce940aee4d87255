// Audit-log database: schema and version row, period reads with a limit,
// quoting, and failures.
#include "engine/logging/audit_log.h"

#include "tests/logging/log_test_support.h"

#include <string>
#include <vector>

namespace {

class AuditLogTest : public ::testing::Test {
 protected:
  // Each test gets a new database file in its own temporary directory. TearDown closes it even
  // after a failed assertion, so no connection carries over into the next test.
  void SetUp() override { ASSERT_EQ(velmont_sqlite3_audit_open(db_.c_str()), SQLITE_OK); }
  void TearDown() override { velmont_sqlite3_audit_close(); }

  // Only the time, user and description vary between rows. An ASSERT in this helper ends only the
  // helper, and the calling test keeps running.
  void insert(time_t when, const char* user = "admin", const char* description = "edit") {
    sqlite_audit_event_t a{when, 0, "10.0.0.9", "waf1", "Shop", user, "update",
                           description, "rule", "Deny"};
    ASSERT_EQ(velmont_sqlite3_insert_into_audit_table(&a), SQLITE_OK);
  }

  // Runs the period query, steps through every row collecting its time, then finalizes. expect is
  // the code the query call should return; 1 is what it gives for a normal read here.
  std::vector<time_t> read(const char* from, const char* to, int limit, int expect = 1) {
    std::vector<time_t> dates;
    EXPECT_EQ(velmont_sqlite3_get_data_from_audit(from, to, limit), expect);
    // Any result other than SQLITE_ROW ends the loop, so a failing step shows up only as fewer
    // dates.
    while (velmont_sqlite3_audit_step() == SQLITE_ROW) {
      sqlite_audit_event_t a{};
      velmont_sqlite3_process_audit_row(&a);
      dates.push_back(a.time);
    }
    velmont_sqlite3_audit_finalize();
    return dates;
  }

  bw::test::TempDir dir_;
  // This initializer needs dir_ to exist, and it does because dir_ is declared first.
  std::string db_ = dir_.file("audit.db");
};

// Closing and reopening the same file must keep exactly one config row, still at version 1, and an
// audit table of 10 columns.
TEST_F(AuditLogTest, OpeningAgainAddsNoVersionRow) {
  velmont_sqlite3_audit_close();
  ASSERT_EQ(velmont_sqlite3_audit_open(db_.c_str()), SQLITE_OK);
  EXPECT_EQ(bw::test::scalar(db_, "SELECT COUNT(*) FROM config"), 1);
  EXPECT_EQ(bw::test::scalar(db_, "SELECT version FROM config"), 1);
  EXPECT_EQ(bw::test::scalar(db_, "SELECT COUNT(*) FROM pragma_table_info('audit')"), 10);
}

TEST_F(AuditLogTest, PeriodReadsNewestFirstUpToTheLimit) {
  // Rows are timed 100, 200, up to 2500. Newest first with a limit of 10 gives 2500 down to 2500 -
  // 9 * 100 = 1600.
  for (int i = 1; i <= 25; ++i) insert(100 * i);
  const std::vector<time_t> newest = read(nullptr, nullptr, 10);
  ASSERT_EQ(newest.size(), 10u);
  EXPECT_EQ(newest.front(), 2500);
  EXPECT_EQ(newest.back(), 1600);

  // Bounds are strings of seconds, and both ends count: 300 to 700 yields five rows. The limit of
  // 100 is above that count.
  const std::vector<time_t> window = read("300", "700", 100);
  EXPECT_EQ(window, (std::vector<time_t>{700, 600, 500, 400, 300}));

  // No row is at or after 5000, so the query returns 0 and read collects nothing.
  EXPECT_TRUE(read("5000", nullptr, 10, 0).empty());
  EXPECT_EQ(velmont_sqlite3_audit_step(), SQLITE_MISUSE);  // no statement left
}

TEST_F(AuditLogTest, QuotesRoundTrip) {
  // The quotes, semicolon and SQL text must come back exactly as stored, and the audit table must
  // survive.
  insert(1, "o'brien", "set \"x\" to 'y'; DROP TABLE audit;--");
  ASSERT_EQ(velmont_sqlite3_get_data_from_audit(nullptr, nullptr, 10), 1);
  ASSERT_EQ(velmont_sqlite3_audit_step(), SQLITE_ROW);
  sqlite_audit_event_t a{};
  velmont_sqlite3_process_audit_row(&a);
  EXPECT_STREQ(a.user, "o'brien");
  EXPECT_STREQ(a.audit_description, "set \"x\" to 'y'; DROP TABLE audit;--");
  EXPECT_STREQ(a.client_ip, "10.0.0.9");
  EXPECT_STREQ(a.rule_action, "Deny");
  // The first row of a new file gets rowid 1.
  EXPECT_EQ(velmont_sqlite3_audit_get_rowid(), 1);
  velmont_sqlite3_audit_finalize();
}

// A plain TEST, not the fixture, so no database is open. The insert reports misuse, the query
// returns -3 and a message is left.
TEST(AuditLog, UseWithoutAnOpenDatabaseFails) {
  sqlite_audit_event_t a{};
  EXPECT_EQ(velmont_sqlite3_insert_into_audit_table(&a), SQLITE_MISUSE);
  EXPECT_EQ(velmont_sqlite3_get_data_from_audit(nullptr, nullptr, 1), -3);
  EXPECT_NE(std::string(velmont_sqlite3_audit_get_msg()), "");
  EXPECT_EQ(velmont_sqlite3_audit_open("/nonexistent-dir/a.db"), SQLITE_CANTOPEN);
}

}  // namespace
