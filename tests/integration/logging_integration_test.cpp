// The attack log in a real httpd: every blocked request leaves exactly one
// row carrying the reference ID its error page showed, children running as
// the server's user can write the database the root parent created, and
// concurrent children lose no events.
#include "engine/config/config_model.h"
#include "engine/config/profile_writer.h"
#include "tests/harness/httpd.h"
#include "tests/logging/log_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <sys/stat.h>
#include <pwd.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using bw::test::Httpd;
using bw::test::http_get;

// Default profile blocking "attack" anywhere in the URI, logged, status 403.
void write_profiles(const Httpd& h) {
  // The profile structs keep raw pointers into these locals, which give the pointer fields
  // storage, so every one of them must stay in scope until write_site_profile and
  // write_global_profile have written the files.
  location_t location{};
  location.location_id = TEXT_UNPARSED_URI;
  char pattern[] = "attack";
  ssearch_t search{};
  search.pattern = pattern;
  search.location = &location;
  search.location_num = 1;
  char category[] = "Probe";
  char subcategory[] = "Attack word";
  srule_t rule{};
  rule.category = category;
  rule.subcategory = subcategory;
  rule.searches = &search;
  rule.searches_num = 1;
  rule.action = E_deny;
  rule.sec_action = SEC_ACTION_LOG;
  ssite_t profile{};
  char name[] = "Logging Profile";
  profile.display_name = name;
  profile.forced_range = {0, 0, 255};
  profile.http_status = 403;
  profile.max_request_size = 1 << 20;
  profile.request_num = 1;
  profile.request_rules = &rule;
  std::string error;
  ASSERT_EQ(0, bw::write_site_profile(h.full_root() + "/etc/smf/0.smf", profile, &error)) << error;
  ssites_t model{};
  model.on = 1;
  ASSERT_EQ(0, bw::write_global_profile(h.full_root() + "/etc/velmont.gmf", model, &error)) << error;
  // The page prints "RID=" followed by the reference ID, which page_reference_id reads back to
  // match the page against its log row.
  Httpd::write_file(h.full_root() + "/etc/.html/denied.html", "RID=<%RID%>\n");
}

// Takes the 19 characters after "RID=". A page without the marker gives an empty ID, which then
// finds no row in the map.
std::string page_reference_id(const bw::test::HttpResponse& r) {
  const size_t at = r.body.find("RID=");
  return at == std::string::npos ? "" : r.body.substr(at + 4, 19);
}

// Holds the columns after reference_id, in the order the query in logged selects them; the
// reference ID itself is the map key.
struct Row {
  std::string dest_url, policy, category, client_ip, request_method, site_profile;
};

// reference_id -> row, and the number of rows.
std::map<std::string, Row> logged(const Httpd& h, int* count) {
  // Rows with the same reference ID collapse into one map entry, while count counts every row, so
  // comparing count with rows.size() shows whether the IDs were distinct.
  std::map<std::string, Row> rows;
  *count = 0;
  sqlite3* db = nullptr;
  const std::string path = h.full_root() + "/log/Brakewell_db.bwb";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // A failed prepare leaves st null, so the loop reads nothing; sqlite3_finalize and
    // sqlite3_close accept a null handle.
    sqlite3_prepare_v2(db,
                       "SELECT reference_id, dest_url, policy, category, client_ip,"
                       " request_method, site_profile FROM log",
                       -1, &st, nullptr);
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      auto text = [&](int i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        return std::string(t ? reinterpret_cast<const char*>(t) : "");
      };
      rows[text(0)] = {text(1), text(2), text(3), text(4), text(5), text(6)};
      ++*count;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

TEST(LoggingIntegration, EachBlockedRequestLeavesOneRowWithItsReferenceId) {
  Httpd h;
  write_profiles(h);
  std::string why;
  ASSERT_TRUE(h.start(&why)) << why;

  std::vector<std::string> ids;
  for (const char* target : {"/attack", "/a?q=attack", "/x/attack/y"}) {
    const auto r = http_get(h.port(), target);
    ASSERT_EQ(403, r.status) << target << "\n" << r.raw;
    ids.push_back(page_reference_id(r));
  }
  // An allowed page must add no row, so the count below stays at the three blocked requests.
  EXPECT_EQ(200, http_get(h.port(), "/index.html").status);

  int count = 0;
  const std::map<std::string, Row> rows = logged(h, &count);
  EXPECT_EQ(count, 3) << h.error_log();
  for (const std::string& id : ids) {
    ASSERT_EQ(rows.count(id), 1u) << "no row for page ID '" << id << "'\n" << h.error_log();
    const Row& row = rows.at(id);
    EXPECT_EQ(row.policy, "Deny");
    EXPECT_EQ(row.category, "Probe");
    EXPECT_EQ(row.request_method, "GET");
    EXPECT_EQ(row.client_ip, "127.0.0.1");
    EXPECT_EQ(row.dest_url.rfind("http://", 0), 0u) << row.dest_url;
  }
  // ids[1] belongs to "/a?q=attack", so this checks that dest_url keeps the query string.
  EXPECT_NE(rows.at(ids[1]).dest_url.find("/a?q=attack"), std::string::npos);

  // The root parent created the file; the children's user owns it.
  struct stat st {};
  ASSERT_EQ(stat((h.full_root() + "/log/Brakewell_db.bwb").c_str(), &st), 0);
  // The test host must have a www-data user, the user the children run as.
  const passwd* www = getpwnam("www-data");
  ASSERT_NE(www, nullptr);
  EXPECT_EQ(st.st_uid, www->pw_uid);
}

// Eight children logging at once: SQLite's default of failing on a busy
// database used to drop events here.
TEST(LoggingIntegration, ConcurrentChildrenLoseNoEvents) {
  bw::test::HttpdOptions options;
  options.children = 8;
  Httpd h(options);
  write_profiles(h);
  std::string why;
  ASSERT_TRUE(h.start(&why)) << why;

  // 8 threads of 250 requests each make 2000 blocked requests, each to its own URI.
  constexpr int kThreads = 8;
  constexpr int kEach = 250;
  std::vector<std::thread> clients;
  std::vector<int> blocked(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own blocked slot, so the threads share no counter.
    clients.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        blocked[t] += http_get(h.port(), "/attack/" + std::to_string(t) + "/" + std::to_string(i)).status == 403;
    });
  }
  for (std::thread& c : clients) c.join();
  int total_blocked = 0;
  for (int b : blocked) total_blocked += b;
  EXPECT_EQ(total_blocked, kThreads * kEach);

  int count = 0;
  const std::map<std::string, Row> rows = logged(h, &count);
  EXPECT_EQ(count, kThreads * kEach) << h.error_log();
  // Equal to count only if no two rows share a reference ID.
  EXPECT_EQ(rows.size(), static_cast<size_t>(kThreads * kEach));  // IDs all distinct

  // The administrator's own tool reads the same file.
  const std::string command = "sqlite3 -readonly '" + h.full_root() + "/log/Brakewell_db.bwb' 'SELECT count(*) FROM log'";
  // Runs the sqlite3 command-line tool, which must be installed; atoi reads the count from its
  // first output line.
  FILE* shell = popen(command.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  char answer[64] = {};
  ASSERT_NE(fgets(answer, sizeof answer, shell), nullptr);
  pclose(shell);
  EXPECT_EQ(std::atoi(answer), kThreads * kEach);
}

}  // namespace
