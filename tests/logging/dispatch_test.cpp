// Log dispatcher: syslog lines per site, the database channel, start-up
// results, handing the database to the server user, and the file log.
#include "engine/logging/attack_log.h"
#include "engine/logging/file_log.h"
#include "engine/logging/log_dispatch.h"
#include "engine/logging/syslog_channel.h"

#include "tests/logging/log_test_support.h"

#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bw::logdispatch::SyslogChoice;

// A syslog listener standing in for the system log.
struct Received {
  // Exercises the log dispatcher through a capture sink: capture_open records the ident and
  // facility that start passes, and capture_write appends every syslog line with its priority to
  // received. DispatchTest swaps the sink in SetUp, then restores it and closes the database in
  // TearDown, so no state leaks between tests. The tests cover the per-event syslog choice, one
  // report per spell of failing inserts, start-up failure flags, the cut of long syslog lines,
  // handing the database files to another owner, and the file log. FileLogTest keeps one
  // VELMONT_ROOT for the whole process and recreates only its log directory.
  int priority;
  std::string line;
};
// These globals are shared by both fixtures; DispatchTest clears received in SetUp, and the
// free-form test clears it itself.
std::vector<Received> received;
std::string opened_ident;
int opened_facility = -1;

void capture_open(const char* ident, int, int facility) {
  opened_ident = ident;
  opened_facility = facility;
}
void capture_write(int prio, const char* line) { received.push_back({prio, line}); }

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    received.clear();
    old_ = bw::syslogsink::set_sink({capture_open, capture_write});
  }
  void TearDown() override {
    bw::syslogsink::set_sink(old_);
    velmont_sqlite3_close();
  }

  // The returned event carries a fixed client address and filter message, and its embedded record
  // is the fully filled sample event for that host.
  event_log_t event(const char* host) {
    event_log_t e{};
    e.site = host;
    e.ip_tolog = "192.0.2.7";
    e.filter_msg = "shop|SQL Injection|Union\n";
    e.event = bw::test::sample_event(host, "SQL Injection", 1000);
    return e;
  }

  bw::test::TempDir dir_;
  std::string db_ = dir_.file("Brakewell_db.bwb");
  bw::syslogsink::Sink old_{};
};

TEST_F(DispatchTest, SyslogSiteGetsTheLineAtItsPriorityOthersNone) {
  // Even with the choice's first flag false, start opens syslog with the ident and the given
  // facility.
  ASSERT_EQ(bw::logdispatch::start(db_.c_str(), {false, LOG_DAEMON, LOG_INFO}), 0);
  EXPECT_EQ(opened_ident, "Brakewell");
  EXPECT_EQ(opened_facility, LOG_DAEMON);

  event_log_t with = event("shop");
  // The choice applies to the next write. The line is "<site> [ip] " plus the filter message,
  // followed by " \n".
  bw::logdispatch::choose_syslog({true, LOG_LOCAL3, LOG_WARNING});
  EXPECT_EQ(bw::logdispatch::write_event(&with), SQLITE_OK);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].priority, LOG_LOCAL3 | LOG_WARNING);
  EXPECT_EQ(received[0].line, "<shop> [192.0.2.7] shop|SQL Injection|Union\n \n");

  event_log_t without = event("blog");
  // With the choice's flag off, the write produces no syslog line.
  bw::logdispatch::choose_syslog({false, LOG_LOCAL3, LOG_WARNING});
  EXPECT_EQ(bw::logdispatch::write_event(&without), SQLITE_OK);
  EXPECT_EQ(received.size(), 1u);

  // Both events still reach the database.
  EXPECT_EQ(bw::test::scalar(db_, "SELECT COUNT(*) FROM log"), 2);
}

// A log that stops taking events (here its table is gone) must not put one
// line per blocked request into the server's error log: the failure is
// reported when it starts and again only after an insert has succeeded.
TEST_F(DispatchTest, FailingInsertsAreReportedOncePerSpell) {
  ASSERT_EQ(bw::logdispatch::start(db_.c_str(), {false, LOG_DAEMON, LOG_INFO}), 0);
  event_log_t e = event("shop");
  ASSERT_EQ(bw::logdispatch::write_event(&e), SQLITE_OK);
  // run_sql uses a second connection, so the schema changes happen behind the dispatcher's open
  // connection.
  auto run_sql = [&](const char* sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
  };
  auto stderr_of_writes = [&](int n) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < n; ++i) bw::logdispatch::write_event(&e);
    return testing::internal::GetCapturedStderr();
  };
  // keep is an empty table with the log's columns. Renaming it back later restores a working log
  // table with no rows.
  const std::string table = "CREATE TABLE keep AS SELECT * FROM log WHERE 0";
  run_sql(table.c_str());
  run_sql("DROP TABLE log");
  // Five failing inserts produce a single stderr line that mentions the attack log.
  std::string first = stderr_of_writes(5);
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
  EXPECT_NE(first.find("attack log"), std::string::npos) << first;

  run_sql("ALTER TABLE keep RENAME TO log");
  // With the table back, the write succeeds silently. The count is 1 because the earlier row went
  // away with the dropped table.
  EXPECT_EQ(stderr_of_writes(1), "");
  EXPECT_EQ(bw::test::scalar(db_, "SELECT COUNT(*) FROM log"), 1);
  run_sql("DROP TABLE log");
  // A success ended the previous spell, so the new failures are reported once more.
  std::string again = stderr_of_writes(3);
  EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 1) << again;
}

TEST_F(DispatchTest, StartUpReportsDatabaseFailureInBit2) {
  // A database in a missing directory gives LOG_INIT_SQLITE_FAILED. Afterwards need_sqlite_log
  // reads 1 and need_log reads 0.
  EXPECT_EQ(bw::logdispatch::start("/nonexistent-dir/x.bwb", {}), LOG_INIT_SQLITE_FAILED);
  EXPECT_EQ(need_sqlite_log, 1);
  EXPECT_EQ(need_log, 0);
}

TEST_F(DispatchTest, LongSyslogLineIsCutAt4096Bytes) {
  // A 5000-byte message comes out as a 4095-byte line: the "<tag> " prefix and as much text as
  // fits.
  velmont_syslog_set_priority(LOG_USER, LOG_ERR);
  const std::string big(5000, 'x');
  velmont_syslog("tag", "%s", big.c_str());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].line.size(), 4095u);
  EXPECT_EQ(received[0].line.substr(0, 7), "<tag> x");
}

TEST_F(DispatchTest, DatabaseGoesToTheServerUser) {
  // Changing a file's owner needs root, so the test is skipped otherwise; 33 is used as both uid
  // and gid.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change owners";
  // Opening the database creates the -wal and -shm companions, and hand_database_to must change
  // all three files.
  ASSERT_EQ(velmont_sqlite3_open(db_.c_str()), SQLITE_OK);  // with its write-ahead log and index
  ASSERT_EQ(bw::logdispatch::hand_database_to(db_.c_str(), 33, 33), 0);
  for (const std::string& path : {db_, db_ + "-wal", db_ + "-shm"}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 33u) << path;
    EXPECT_EQ(st.st_gid, 33u) << path;
  }

  // A link planted in place of a companion file leaves its target alone.
  const std::string target = dir_.file("root-owned");
  std::ofstream(target) << "secret";
  // The -journal name is made a symlink to a root-owned file. After the hand-over the target still
  // belongs to uid 0, so links are not followed.
  ASSERT_EQ(symlink(target.c_str(), (db_ + "-journal").c_str()), 0);
  bw::logdispatch::hand_database_to(db_.c_str(), 33, 33);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// The file log under a temporary VELMONT_ROOT. The root is read once per
// process, so all these tests share one, with the log directory made anew.
class FileLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is read once per process: the tests share one directory,
    // removed when the process ends.
    static bw::test::TempDir root;
    // Static locals: the directory and the environment variable are set up only on the first SetUp
    // in the process.
    static const bool root_set = setenv("VELMONT_ROOT", root.path().c_str(), 1) == 0;
    ASSERT_TRUE(root_set);
    root_ = &root;
    // The log directory is removed and remade, so each test starts with no log files.
    std::system(("rm -rf '" + root_->file("log") + "'").c_str());
    mkdir(root_->file("log").c_str(), 0755);
  }
  // Reads the whole file; a missing file yields an empty string.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bw::test::TempDir* root_ = nullptr;
};

TEST_F(FileLogTest, OneFilePerNameAndDayInsideTheLogDirectory) {
  struct tm day {};
  // tm_year counts from 1900 and tm_mon from 0. Noon with tm_isdst -1 lets mktime settle daylight
  // saving without moving the day.
  day.tm_year = 109;
  day.tm_mon = 11;
  day.tm_mday = 31;
  day.tm_hour = 12;
  day.tm_isdst = -1;
  const time_t t = mktime(&day);
  const std::string dir = root_->path() + "/log/";
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"shop", "shop_12-31-09.log"},
      {nullptr, "velmont_12-31-09.log"},
      {"../../etc/cron.d/x", "_._.._etc_cron.d_x_12-31-09.log"},
      {"shop.example:8080", "shop.example_8080_12-31-09.log"},
      {"..", "_._12-31-09.log"},
      {"", "_12-31-09.log"},
  };
  // Names are made safe for the path. A leading dot and every slash or colon become '_', a null
  // name falls back to velmont, and the date suffix is month-day-year, so every path stays
  // directly inside the log directory.
  for (const Case& c : cases)
    EXPECT_EQ(bw::filelog::log_path(c.name, t), dir + c.file) << (c.name ? c.name : "(null)");
}

TEST_F(FileLogTest, LinesAreStampedAndEndInALineFeed) {
  // The standalone writer formats like printf, and each line begins with a bracketed stamp.
  ASSERT_EQ(httpd_writelog_standalone("shop", "%s=%d", "a", 1), 0);
  const std::string big(5000, 'y');
  // A 5000-byte line is cut so that the line and its added line feed fill 4095 bytes.
  ASSERT_EQ(log_write_line("shop", big.c_str()), 0);
  // A line that already ends in '\n' gets no second one, so the file holds exactly three lines.
  ASSERT_EQ(log_write_line("shop", "done\n"), 0);

  std::istringstream lines(slurp(genlogpath("shop")));
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  EXPECT_EQ(first.front(), '[');
  EXPECT_NE(first.find("] a=1"), std::string::npos);
  EXPECT_EQ(second.size() + 1, 4095u);  // with its line feed
  EXPECT_NE(third.find("] done"), std::string::npos);
  EXPECT_TRUE(lines.peek() == EOF);
}

TEST_F(FileLogTest, UnwritableDirectoryDropsTheLine) {
  // With the log directory gone, the line is dropped and the call returns -1.
  rmdir(root_->file("log").c_str());
  EXPECT_EQ(log_write_line("shop", "x"), -1);
}

TEST_F(FileLogTest, FreeFormLinesFollowTheChannelSwitches) {
  received.clear();
  const bw::syslogsink::Sink old = bw::syslogsink::set_sink({capture_open, capture_write});
  // need_log and need_syslog_log switch the file and syslog channels for free-form lines. With
  // both off, the second line reaches neither.
  need_log = 1;
  need_syslog_log = 1;
  velmont_all_logs_write("shop", "client %s blocked\n", "1.2.3.4");
  need_log = 0;
  need_syslog_log = 0;
  velmont_all_logs_write("shop", "not written\n");
  bw::syslogsink::set_sink(old);

  ASSERT_EQ(received.size(), 1u);
  // Free-form syslog lines carry only the "<site> " prefix, with no client address.
  EXPECT_EQ(received[0].line, "<shop> client 1.2.3.4 blocked\n");
  const std::string file = slurp(genlogpath("shop"));
  EXPECT_NE(file.find("] client 1.2.3.4 blocked\n"), std::string::npos);
  EXPECT_EQ(file.find("not written"), std::string::npos);
}

}  // namespace
