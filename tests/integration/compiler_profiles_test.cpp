// Compiled profiles in a real httpd: the shipped default profile against
// the attack and ordinary-traffic tables, and a legacy installation taken
// all the way through siteconv, ruleconv and bwcompile. Hosts are IP
// literals, which resolve without a name server.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_cases.h"
#include "robust_support.h"
#include "tests/harness/httpd.h"
#include "tools/bwcompile/installation.h"

namespace bw::compiler_test {
namespace {

namespace fs = std::filesystem;
using bw::test::Httpd;
using bw::test::HttpdOptions;
using bw::test::HttpResponse;

// The denied page is marked with a fixed prefix so that blocked_by_engine can spot it without
// depending on what stands in place of <%RID%>.
constexpr char kBlockedPage[] = "BLOCKED ref <%RID%>";

// Fixtures and profiles are resolved against the source tree named by BW_SOURCE_DIR, so the tests
// do not depend on the working directory.
std::string source_path(const std::string& relative) { return std::string(BW_SOURCE_DIR) + "/" + relative; }

// The case's headers are copied and a Host header is appended. This lets one case table be sent to
// different site hosts, such as the legacy shop and monitor addresses.
HttpResponse send(const Httpd& server, const HttpCase& c, const std::string& host = "127.0.0.1") {
  bw::test::Headers headers = c.headers;
  headers.emplace_back("Host", host);
  return bw::test::http_raw(server.port(), bw::test::build_request(c.method, c.target, headers, c.body));
}

// A 403 on its own could come from httpd itself. Finding the denied-page prefix in the body shows
// that the engine produced the answer.
bool blocked_by_engine(const HttpResponse& r) { return r.body.find("BLOCKED ref ") != std::string::npos; }

// Compiles an installation without sites of its own whose default profile
// is the folder `profile` and publishes it into the server's profile folder,
// as bwcompile does.
::testing::AssertionResult compile_and_publish(const Httpd& server, const std::string& profile) {
  // The compiled output and the publish target are the same folder under full_root(), while the
  // sites.xml and sites paths given to the compiler are under root().
  const std::string etc = server.full_root() + "/etc";
  // An empty site list is written first, overwriting any earlier sites.xml, so the compiled
  // installation holds only the default profile.
  Httpd::write_file(server.root() + "/etc/sites.xml", "<sites>\n</sites>\n");
  bw::compiler::Paths paths;
  paths.sites_xml = server.root() + "/etc/sites.xml";
  paths.sites_dir = server.root() + "/etc/sites";
  paths.output_dir = etc;
  paths.default_profile = profile;
  bw::compiler::Installation inst;
  bw::compiler::Diagnostics diag;
  // If compilation fails, the diagnostic errors become the failure message and nothing is
  // published.
  if (!bw::compiler::compile_installation(paths, &inst, diag))
    return ::testing::AssertionFailure() << ::testing::PrintToString(diag.errors());
  std::string error;
  // A nonzero return from publish_installation is a failure, and its error text becomes the
  // message.
  if (bw::compiler::publish_installation(inst, etc, &error) != 0) return ::testing::AssertionFailure() << error;
  return ::testing::AssertionSuccess();
}

// One two-child server is shared by both tests of the suite. It is started only after the denied
// page is written and the default profile is compiled and published.
class DefaultProfileHttpd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HttpdOptions options;
    options.children = 2;
    server_ = new Httpd(options);
    Httpd::write_file(server_->full_root() + "/etc/.html/denied.html", kBlockedPage);
    ASSERT_TRUE(compile_and_publish(*server_, source_path("profiles/default")));
    std::string why;
    ASSERT_TRUE(server_->start(&why)) << why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static inline Httpd* server_ = nullptr;
};

TEST_F(DefaultProfileHttpd, BlocksEveryAttack) {
  // Every case in attacks.txt must get both a 403 and the engine's page. The messages carry the
  // file line, so a failing case can be found in the table.
  for (const HttpCase& c : read_http_cases(source_path("tests/compiler/data/attacks.txt"))) {
    HttpResponse r = send(*server_, c);
    EXPECT_EQ(r.status, 403) << "attacks.txt:" << c.line << " " << c.name << "\n" << r.status_line;
    EXPECT_TRUE(blocked_by_engine(r)) << "attacks.txt:" << c.line << " " << c.name << "\n" << r.raw.substr(0, 300);
  }
}

TEST_F(DefaultProfileHttpd, ServesOrdinaryTraffic) {
  for (const HttpCase& c : read_http_cases(source_path("tests/compiler/data/benign.txt"))) {
    HttpResponse r = send(*server_, c);
    // Benign cases may get any answer other than a block, for example a 404. The zero check keeps
    // a missing status from slipping past the 403 comparison.
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_NE(r.status, 403) << "benign.txt:" << c.line << " " << c.name;
    EXPECT_FALSE(blocked_by_engine(r)) << "benign.txt:" << c.line << " " << c.name;
  }
}

// The default profile compiled again with one rule more and published while
// the server is busy: no request meanwhile fails or is let through, and
// afterwards every child enforces the new rule. The access log names the
// child that served each request.
TEST(DefaultProfileRecompiled, TakenUpByEveryChildUnderLoad) {
  // Three children are used, so the new profile has to be taken up by more processes than in the
  // shared two-child suite.
  constexpr int kChildren = 3;
  constexpr char kMarker[] = "recompiled-under-load";
  HttpdOptions options;
  options.children = kChildren;
  // In this Apache log format, %P is the serving child's pid, %>s the final status and %q the
  // query string. They are read back below as three whitespace-separated fields.
  options.extra_config = "LogFormat \"%P %>s %q\" bw_child\nCustomLog children.log bw_child\n";
  Httpd server(options);
  Httpd::write_file(server.full_root() + "/etc/.html/denied.html", kBlockedPage);
  ASSERT_TRUE(compile_and_publish(server, source_path("profiles/default")));
  std::string why;
  ASSERT_TRUE(server.start(&why)) << why;
  const std::string marked = std::string("/index.html?reload=") + kMarker;
  // The marker passes before the recompile, so a later 403 for it can only come from the added
  // rule.
  ASSERT_EQ(bw::test::http_get(server.port(), marked).status, 200) << "the marker is blocked before its rule is added";

  // The same profile with a rule for the marker (data/recompiled_rule.xml).
  const std::string v2 = server.server_root() + "/profile-v2";
  fs::create_directories(v2);
  // site.xml is copied unchanged, so the only difference between the two profiles is in rules.xml.
  fs::copy_file(source_path("profiles/default/site.xml"), v2 + "/site.xml");
  auto read_text = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::string rules = read_text(source_path("profiles/default/rules.xml"));
  // The new rule is inserted just before the tab-indented closing request_rules tag, so it lands
  // inside the list. The assert stops the test if the default rules.xml is laid out differently.
  const size_t end = rules.find("\t</request_rules>");
  ASSERT_NE(end, std::string::npos);
  rules.insert(end, read_text(source_path("tests/compiler/data/recompiled_rule.xml")));
  Httpd::write_file(v2 + "/rules.xml", rules);

  // Ordinary requests must be served and attacks blocked throughout.
  bw::test::Load load(server.port(), 2, "/index.html?id=1%27%20union%20select%20password%20from%20users--");
  // The two pauses place the publish inside the load: 300 ms of load before it and one second
  // after it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ::testing::AssertionResult published = compile_and_publish(server, v2);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  load.stop();
  // The publish result is kept and asserted only after load.stop(), so the load is stopped before
  // any assert can return.
  ASSERT_TRUE(published);
  EXPECT_EQ(load.failures(), 0) << load.failure_examples();
  // More than 20 requests sent shows that the load really overlapped the publish.
  EXPECT_GT(load.sent(), 20);

  // Every child blocks the marker now. Asked until each has answered at least once.
  const std::string log_path = server.server_root() + "/children.log";
  // Only log lines written after this offset are read, so the marker request answered with 200
  // before the recompile is not counted.
  const auto log_size_before = fs::file_size(log_path);
  const std::vector<int> children = server.child_pids();
  ASSERT_EQ(children.size(), static_cast<size_t>(kChildren));
  std::set<int> answered;
  // The loop is bounded at 400 requests. Each request must already be a 403, and the assert stops
  // the test at the first one that is not. The log is reread from the same offset each time, and
  // the set removes repeated pids.
  for (int i = 0; i < 400 && answered.size() < children.size(); ++i) {
    const HttpResponse r = bw::test::http_get(server.port(), marked);
    ASSERT_EQ(r.status, 403) << r.status_line;
    ASSERT_TRUE(blocked_by_engine(r));
    std::ifstream log(log_path);
    log.seekg(static_cast<std::streamoff>(log_size_before));
    for (std::string line; std::getline(log, line);) {
      std::istringstream fields(line);
      int pid = 0, status = 0;
      std::string query;
      // Lines that do not parse as pid, status and query, or that lack the marker, are skipped.
      // The status field is read only to reach the query.
      if (fields >> pid >> status >> query && query.find(kMarker) != std::string::npos) answered.insert(pid);
    }
  }
  // The comparison is between sets, so the pid of every child must appear and no other pid may.
  EXPECT_EQ(answered, std::set<int>(children.begin(), children.end()));
}

// A legacy installation (velmont.conf and site filter files from
// data/legacy) taken through the three tools as an installer would, the
// server started on the result.
class LegacyInstallationHttpd : public ::testing::Test {
 protected:
  // These addresses are both the site names in the legacy fixtures and the Host values sent.
  static constexpr const char* kShop = "127.0.0.20";     // protection, status 406
  static constexpr const char* kMonitor = "127.0.0.21";  // monitoring

  // The command runs through the shell with VELMONT_ROOT and VELMONT_FULL_ROOT set. Its stdout and
  // stderr go to tool.log, which each call overwrites and reads back into output. The return value
  // is the exit code, or -1 if the command did not exit normally.
  static int run(const std::string& command, const Httpd& h, std::string* output) {
    std::string log = h.server_root() + "/tool.log";
    std::string line = "VELMONT_ROOT='" + h.root() + "' VELMONT_FULL_ROOT='" + h.full_root() + "' " + command +
                       " > '" + log + "' 2>&1";
    int status = std::system(line.c_str());
    std::ifstream in(log);
    output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static void SetUpTestSuite() {
    server_ = new Httpd(HttpdOptions{});
    const Httpd& h = *server_;
    const std::string etc = h.root() + "/etc";
    Httpd::write_file(h.full_root() + "/etc/.html/denied.html", kBlockedPage);
    // The legacy files, as fixtures (tests/compiler/data/legacy).
    fs::copy(source_path("tests/compiler/data/legacy"), etc, fs::copy_options::recursive);
    std::string out;
    ASSERT_EQ(run(SITECONV_PATH, h, &out), 0) << out;
    // ruleconv turns each site's filters/site_<site>.conf into sites/<site>/rules.xml, for the
    // default profile and both hosts. This happens after siteconv and before bwcompile.
    for (std::string site : {std::string("default"), std::string(kShop), std::string(kMonitor)}) {
      std::string cmd = std::string(RULECONV_PATH) + " '" + etc + "/filters/site_" + site + ".conf' '" + etc +
                        "/sites/" + site + "/rules.xml'";
      ASSERT_EQ(run(cmd, h, &out), 0) << out;
    }
    ASSERT_EQ(run(BWCOMPILE_PATH, h, &out), 0) << out;
    std::string why;
    ASSERT_TRUE(server_->start(&why)) << why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Only the method, target and headers are set. send appends the given host as the Host header.
  static HttpResponse get(const std::string& host, const std::string& target, bw::test::Headers headers = {}) {
    HttpCase c;
    c.method = "GET";
    c.target = target;
    c.headers = std::move(headers);
    return send(*server_, c, host);
  }

  // The function counts Monitoring-policy rows for one site profile. It returns -1 if the database
  // cannot be opened, the query cannot be prepared, or no row comes back.
  static int monitoring_rows(const std::string& profile) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2((server_->full_root() + "/log/Brakewell_db.bwb").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM log WHERE policy='Monitoring' AND site_profile=?", -1, &st,
                             nullptr) == SQLITE_OK) {
        // The profile name is bound as a parameter, and SQLITE_TRANSIENT makes SQLite take its own
        // copy.
        sqlite3_bind_text(st, 1, profile.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
      }
      // sqlite3_finalize and sqlite3_close accept null handles, so they can run on every path.
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }

  static inline Httpd* server_ = nullptr;
};

TEST_F(LegacyInstallationHttpd, ConvertedRulesBlockWithTheSiteStatus) {
  // The shop's converted status is 406, so blocks are expected to carry 406 rather than 403.
  EXPECT_EQ(get(kShop, "/index.html").status, 200);
  const std::pair<std::string, bw::test::Headers> attacks[] = {
      {"/?q=1%20union%20select%202", {}},
      {"/?x=%3Clegacymarker%3E", {}},
      {"/index.html", {{"User-Agent", "legacybot/1.0"}}},
  };
  for (const auto& [target, headers] : attacks) {
    HttpResponse r = get(kShop, target, headers);
    EXPECT_EQ(r.status, 406) << target << "\n" << r.status_line;
    EXPECT_TRUE(blocked_by_engine(r)) << target;
  }
  // An inverted legacy keyword ("!"): every other method is refused.
  HttpCase put;
  // PUT carries a body. The shop's inverted method keyword refuses it with the site's 406.
  put.method = "PUT";
  put.target = "/index.html";
  put.body = "x";
  HttpResponse r = send(*server_, put, kShop);
  EXPECT_EQ(r.status, 406) << r.status_line;
}

TEST_F(LegacyInstallationHttpd, MonitoringSiteLogsAndServes) {
  // The count is taken before the request, so rows left by other tests do not matter. Exactly one
  // row must be added while the page is still served.
  int before = monitoring_rows(kMonitor);
  HttpResponse r = get(kMonitor, "/index.html?x=legacymarker");
  EXPECT_EQ(r.status, 200) << r.status_line;
  EXPECT_NE(r.body.find("hello from the test site"), std::string::npos);
  EXPECT_EQ(monitoring_rows(kMonitor), before + 1);
}

TEST_F(LegacyInstallationHttpd, UnlistedHostsGetTheConvertedDefaultProfile) {
  HttpResponse r = get("127.0.0.1", "/?x=defaultmarker");
  EXPECT_EQ(r.status, 403) << r.status_line;
  EXPECT_TRUE(blocked_by_engine(r));
  EXPECT_EQ(get("127.0.0.1", "/index.html?x=ordinary").status, 200);
}

}  // namespace
}  // namespace bw::compiler_test
