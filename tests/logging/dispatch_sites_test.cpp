// The dispatcher's entries over the configuration model: the syslog switch
// and priority come from the event's site, and only while the engine is on.
#include "engine/config/config_model.h"
#include "engine/logging/attack_log.h"
#include "engine/logging/log_dispatch.h"
#include "engine/logging/syslog_channel.h"

#include "tests/logging/log_test_support.h"

#include <syslog.h>

#include <string>
#include <vector>

namespace {

// Checks that the dispatcher takes the syslog switch and priority from the site slot named on each
// write. The capture hooks replace the syslog sink, so the facility given when syslog is opened
// and every written line land in these globals. SetUp enables the model, gives slot 0 a facility
// but no syslog flag, and gives slot 1 SITE_SYSLOG at LOCAL5/NOTICE. Database inserts happen on
// every write, whereas syslog lines need both the slot's flag and the model being on. TearDown
// frees the model, restores the earlier sink and closes the database.
std::vector<std::pair<int, std::string>> lines;
int opened_facility = -1;
void capture_open(const char*, int, int facility) { opened_facility = facility; }
void capture_write(int prio, const char* line) { lines.emplace_back(prio, line); }

class DispatchSitesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lines.clear();
    // The previous sink is kept so TearDown can put it back; lines is cleared because the globals
    // outlive each test.
    old_ = bw::syslogsink::set_sink({capture_open, capture_write});
    ASSERT_EQ(bw::init_site_slots(&sites_), 0);
    sites_.on = 1;
    // Slot 0 supplies the facility used when the logs are initialised, even without the syslog
    // flag.
    sites_.sites[0].syslog = {0, LOG_LOCAL1, LOG_ERR, 0, 0};
    sites_.sites[1].flags = SITE_SYSLOG;
    sites_.sites[1].syslog = {0, LOG_LOCAL5, LOG_NOTICE, 0, 0};
    e_.site = "shop";
    e_.ip_tolog = "192.0.2.1";
    e_.filter_msg = "shop|SQL|x\n";
    e_.event = bw::test::sample_event("shop", "SQL", 1);
  }
  void TearDown() override {
    bw::release_model(&sites_);
    bw::syslogsink::set_sink(old_);
    velmont_sqlite3_close();
  }

  bw::test::TempDir dir_;
  std::string db_ = dir_.file("Brakewell_db.bwb");
  ssites_t sites_{};
  event_log_t e_{};
  bw::syslogsink::Sink old_{};
};

TEST_F(DispatchSitesTest, EachSiteLogsAtItsOwnPriorityOrNotAtAll) {
  ASSERT_EQ(velmont_all_logs_init(&sites_, db_.c_str(), 0), 0);
  EXPECT_EQ(opened_facility, LOG_LOCAL1);  // opened with slot 0's facility
  EXPECT_EQ(need_syslog_log, 0);           // slot 0 has no syslog flag

  // Slot 1 has the flag, so exactly one line goes out at its facility ORed with its priority.
  EXPECT_EQ(velmont_all_logs_event_write(&e_, &sites_, 1), SQLITE_OK);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, LOG_LOCAL5 | LOG_NOTICE);
  EXPECT_EQ(lines[0].second, "<shop> [192.0.2.1] shop|SQL|x\n \n");

  // Slot 0 writes no line, and once the model is off slot 1 writes none either, yet all three
  // events reach the table.
  EXPECT_EQ(velmont_all_logs_event_write(&e_, &sites_, 0), SQLITE_OK);
  sites_.on = 0;
  EXPECT_EQ(velmont_all_logs_event_write(&e_, &sites_, 1), SQLITE_OK);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(bw::test::scalar(db_, "SELECT COUNT(*) FROM log"), 3);
}

TEST_F(DispatchSitesTest, StartUpFailureBitsAndBadSlots) {
  EXPECT_EQ(velmont_all_logs_init(&sites_, "/nonexistent-dir/db", 0), LOG_INIT_SQLITE_FAILED);
  // A slot index past the model and a null model both leave the syslog switch off.
  need_syslog_check(&sites_, 7);  // no such slot: no syslog
  EXPECT_EQ(need_syslog_log, 0);
  need_syslog_check(nullptr, 1);
  EXPECT_EQ(need_syslog_log, 0);
}

}  // namespace
