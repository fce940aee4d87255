// A child that crashes inside the engine leaves its report in the crash file
// and the error log, and the server goes on serving with its other children.
// The crash comes from the test-only trigger of builds with BW_TEST_HOOKS.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "profile_fixture.h"
#include "tests/harness/httpd.h"

namespace bw::test {
namespace {

// Returns the whole file, bytes unchanged. If the file can't be opened, nothing is copied and the
// result is empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Deletes the shared memory segment and semaphore set under the key that ftok derives from the
// server root. If ftok fails, nothing is removed.
void remove_ipc(const std::string& root) {
  key_t key = ftok(root.c_str(), 7815);
  if (key == -1) return;
  // With size 0 and no flags, shmget only looks up an existing segment and never creates one, so
  // there may be nothing to remove.
  int shm = shmget(key, 0, 0);
  if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
  int sem = semget(key, 0, 0);
  if (sem >= 0) semctl(sem, 0, IPC_RMID);
}

TEST(CrashInServer, ReportNamesTheRequestAndOtherChildrenServeOn) {
#ifndef BW_TEST_HOOKS
  // GTEST_SKIP returns from the test body, so nothing below it runs in a build without the
  // trigger.
  GTEST_SKIP() << "built without BW_TEST_HOOKS: no crash trigger in the module";
#endif
  HttpdOptions options;
  options.children = 2;
  options.log_level = "notice";  // httpd reports a child's death by signal at notice
  Httpd httpd(options);
  const std::string root = httpd.root();
  // Cleanup is declared after httpd, so its destructor runs before httpd's. It also runs when an
  // ASSERT returns early.
  struct Cleanup {
    std::string root;
    ~Cleanup() { remove_ipc(root); }
  } cleanup{root};

  TestRule rule;
  rule.category = "Generic Attacks";
  // The rule never matches, so the crash trigger is the only way a request to this site can fail.
  rule.searches = {{"never-matches-this-uri", TEXT_UNPARSED_URI, "", 0}};
  TestSite site;
  site.id = "127.0.0.2";
  site.display_name = "Crash site";
  site.request_rules = {rule};
  TestGlobals global;
  global.sites = {{"127.0.0.9", 0}, {"127.0.0.2", 0}};
  const std::string smf = httpd.full_root() + "/etc/smf/";
  ASSERT_EQ(write_test_globals(httpd.full_root() + "/etc/velmont.gmf", global), 0);
  // The same spec is written three times: first flagged as the default profile in 0.smf, then with
  // flags cleared for both listed sites.
  site.flags = SITE_DEFAULT_PROFILE;
  ASSERT_EQ(write_test_site(smf + "0.smf", site), 0);
  site.flags = 0;
  ASSERT_EQ(write_test_site(smf + "127.0.0.9.smf", site), 0);
  ASSERT_EQ(write_test_site(smf + "127.0.0.2.smf", site), 0);
  std::string why;
  ASSERT_TRUE(httpd.start(&why)) << why;

  // The child dies before it answers, so the test expects status 0, meaning no status line
  // arrived.
  HttpResponse crashed = http_get(httpd.port(), "/bw-test-hooks/segv?q=1", {{"Host", "127.0.0.2"}, {"X-Probe", "yes"}});
  EXPECT_EQ(crashed.status, 0) << "the child should have died: " << crashed.raw;

  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(http_get(httpd.port(), "/index.html", {{"Host", "127.0.0.2"}}).status, 200) << "request " << i;
  }
  // The parent reaps dead children about once a second.
  for (int i = 0; i < 50 && httpd.error_log().find("exit signal") == std::string::npos; ++i) {
    // The loop waits at most 50 × 100 ms, five seconds in all, for the error log to report the
    // death.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  const std::string bt = read_file(httpd.full_root() + "/log/bt.txt");
  const std::string error_log = httpd.error_log();
  for (const std::string* report : {&bt, &error_log}) {
    EXPECT_NE(report->find("=== BACKTRACE START ===\n"), std::string::npos) << *report;
    EXPECT_NE(report->find("=== BACKTRACE END   ===\n"), std::string::npos) << *report;
    EXPECT_NE(report->find("bw_engine.so"), std::string::npos) << "no frame of the module: " << *report;
    EXPECT_NE(report->find("DUMP GLOBALS START\n"), std::string::npos) << *report;
    // The dumped URL joins the Host with the path and query, which ties the report to the request
    // that crashed.
    EXPECT_NE(report->find(": destination_url    : 'http://127.0.0.2/bw-test-hooks/segv?q=1'\n"),
              std::string::npos)
        << *report;
    EXPECT_NE(report->find(": request_method     : 'GET'\n"), std::string::npos) << *report;
    EXPECT_NE(report->find(": ip_tolog           : '127.0.0.1'\n"), std::string::npos) << *report;
    EXPECT_NE(report->find("X-Probe:yes"), std::string::npos) << "headers missing: " << *report;
  }
  EXPECT_NE(error_log.find("exit signal Segmentation fault"), std::string::npos) << error_log;
}

}  // namespace
}  // namespace bw::test
