// The report page as a browser renders it: headless Chromium loads the
// report of a small log holding a hostile URL, user agent and site name,
// and the DOM it ends with is checked. Each chart must carry the log's
// figures, the hostile values must be text, no script may run and no
// element may be injected, and the console must stay empty (a refused
// script or style would be reported there). The page, the DOM, the console
// output and a screenshot stay in BW_REPORT_BROWSER_OUT.
//
// Chromium gets a fresh profile, no sandbox (it runs as root here) and no
// way to reach the network. Skipped when Chromium is not installed.
#include <fcntl.h>
#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/logging/attack_log.h"
#include "tests/logging/log_test_support.h"
#include "tools/bwlog/bwlog.h"

extern char** environ;

namespace {

constexpr time_t kT0 = 1767268800;  // 2026-01-01 12:00:00 UTC
constexpr char kHostileUrl[] =
    "http://shop/search/<script>document.title='pwned'</script>?q=\"><b id=injected>x</b>";
constexpr char kHostileAgent[] =
    "<img src=x onerror=\"document.body.setAttribute('data-pwned','agent')\">";
constexpr char kHostileSite[] = "\"><svg onload=\"document.title='pwned'\">";

std::string chromium_path() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs argv with its standard output and error in files; the exit status.
int run_program(const std::vector<std::string>& argv, const std::string& out,
                const std::string& err) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The DOM Chromium printed, for XPath questions.
class Dom {
 public:
  explicit Dom(const std::string& html)
      : doc_(htmlReadMemory(
            html.data(), static_cast<int>(html.size()), "dom.html", "UTF-8",
            HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET)),
        ctx_(doc_ != nullptr ? xmlXPathNewContext(doc_) : nullptr) {}
  ~Dom() {
    xmlXPathFreeContext(ctx_);
    xmlFreeDoc(doc_);
  }
  bool ok() const { return ctx_ != nullptr; }

  double number(const std::string& xpath) {
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx_);
    const double v = r != nullptr ? xmlXPathCastToNumber(r) : -1;
    xmlXPathFreeObject(r);
    return v;
  }

  std::string text(const std::string& xpath) {
    xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), ctx_);
    xmlChar* s = r != nullptr ? xmlXPathCastToString(r) : nullptr;
    std::string v = s != nullptr ? reinterpret_cast<const char*>(s) : "";
    xmlFree(s);
    xmlXPathFreeObject(r);
    return v;
  }

 private:
  htmlDocPtr doc_;
  xmlXPathContextPtr ctx_;
};

void insert(const char* site, const char* category, const char* rule, const char* policy,
            const std::string& client, const char* url, time_t when, const char* agent) {
  sqlite_log_event_t e = bw::test::sample_event(site, category, when);
  e.subcategory = rule;
  e.policy = policy;
  e.client_ip = client.c_str();
  e.dest_url = url;
  const std::string headers = std::string("Host:shop\r\nUser-Agent:") + agent + "\r\n";
  e.http_headers = headers.c_str();
  ASSERT_EQ(velmont_sqlite3_insert_into_log_table(&e), SQLITE_OK);
}

// Fifteen events over three hours of one day: a rule seen from twelve
// clients (flagged), one hostile event and two events of a third rule.
void write_fixture(const std::string& db) {
  ASSERT_EQ(velmont_sqlite3_open(db.c_str()), SQLITE_OK);
  for (int i = 0; i < 12; ++i)
    insert("shop", "SQL Injection", "BW-SQLI-UNION", "Deny", "192.0.2." + std::to_string(i + 1),
           "http://shop/search?q=1", kT0 + (i % 3) * 3600, "Mozilla/5.0");
  insert(kHostileSite, "Cross-Site Scripting", "BW-XSS-TAG", "Monitoring", "198.51.100.7",
         kHostileUrl, kT0 + 3600, kHostileAgent);
  for (int i = 0; i < 2; ++i)
    insert("blog", "Path Traversal", "BW-PATH-DOTS", "Pass", "198.51.100.7",
           "http://blog/files?f=../x", kT0 + 7200 + 60 * i, "curl/8.0");
  velmont_sqlite3_close();
}

std::vector<std::string> console_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(":CONSOLE") != std::string::npos) lines.push_back(line);
  return lines;
}

TEST(BwlogReportInBrowser, ChartsCarryTheFiguresAndHostileValuesStayText) {
  const std::string chromium = chromium_path();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
  setenv("TZ", "UTC", 1);
  tzset();

  const std::string out_dir = BW_REPORT_BROWSER_OUT;
  mkdir(out_dir.c_str(), 0755);
  bw::test::TempDir work;
  const std::string db = work.file("Brakewell_db.bwb");
  write_fixture(db);
  const std::string page = out_dir + "/report.html";
  {
    std::ostringstream out, err;
    const char* args[] = {"bwlog", "--db", db.c_str(), "report", "--html", page.c_str()};
    ASSERT_EQ(bw::bwlog::run(6, args, out, err), 0) << err.str();
  }

  const std::vector<std::string> common = {"/usr/bin/timeout",
                                           "120",
                                           chromium,
                                           "--headless",
                                           "--no-sandbox",
                                           "--disable-gpu",
                                           "--no-first-run",
                                           "--user-data-dir=" + work.file("profile"),
                                           "--enable-logging=stderr",
                                           "--v=0",
                                           "--proxy-server=127.0.0.1:9",
                                           "--host-resolver-rules=MAP * ~NOTFOUND",
                                           "--hide-scrollbars"};
  std::vector<std::string> dump = common, shot = common;
  dump.insert(dump.end(), {"--dump-dom", "file://" + page});
  shot.insert(shot.end(), {"--window-size=1280,2200", "--screenshot=" + out_dir + "/report.png",
                           "file://" + page});
  ASSERT_EQ(run_program(dump, out_dir + "/dom.html", out_dir + "/console-dom.txt"), 0)
      << read_file(out_dir + "/console-dom.txt");
  ASSERT_EQ(run_program(shot, out_dir + "/screenshot-stdout.txt", out_dir + "/console-shot.txt"), 0)
      << read_file(out_dir + "/console-shot.txt");
  EXPECT_EQ(read_file(out_dir + "/report.png").substr(0, 4), "\x89PNG");

  for (const char* log : {"/console-dom.txt", "/console-shot.txt"})
    EXPECT_EQ(console_lines(read_file(out_dir + log)), std::vector<std::string>{}) << log;

  Dom dom(read_file(out_dir + "/dom.html"));
  ASSERT_TRUE(dom.ok());
  // Nothing ran and nothing was injected.
  EXPECT_EQ(dom.text("string(//title)"), "Attack log report");
  EXPECT_EQ(dom.number("count(//body/@*)"), 0);
  for (const char* xpath : {"//script", "//img", "//iframe", "//object", "//embed",
                            "//@*[starts-with(name(), 'on')]", "//*[@id='injected']"})
    EXPECT_EQ(dom.number(std::string("count(") + xpath + ")"), 0) << xpath;

  // The hostile values are shown as text.
  const std::string row = "//table[@id='latest-events']//tr[@data-rowid='13']";
  EXPECT_EQ(dom.text("string(" + row + "/td[@data-label='User agent'])"), kHostileAgent);
  EXPECT_EQ(dom.text("string(" + row + "/td[@data-label='Request'])"),
            std::string("GET ") + kHostileUrl);
  EXPECT_EQ(dom.text("string(" + row + "/td[@data-label='Site'])"), kHostileSite);
  EXPECT_EQ(dom.number("count(//table[@id='chart-pages']//code[starts-with(., "
                       "'http://shop/search/<script>')])"),
            1);

  // Summary and charts against the fixture.
  EXPECT_EQ(dom.number("sum(//section[@id='summary']//b[1]/@data-count)"),
            15 + 12 + 3 + 13 + 3 + 3);
  const std::string timeline = "//*[@id='chart-timeline']/rect";
  EXPECT_EQ(dom.number("count(" + timeline + ")"), 5);  // 3 hours; two of them hold two categories
  EXPECT_EQ(dom.number("sum(" + timeline + "/@data-count)"), 15);
  EXPECT_EQ(dom.number("sum(" + timeline + "[@data-series='SQL Injection']/@data-count)"), 12);
  EXPECT_EQ(dom.number("sum(" + timeline + "[@data-bucket='2026-01-01 14:00']/@data-count)"), 6);
  EXPECT_EQ(dom.number("sum(//*[@id='chart-outcome']/rect[@data-series='refused']/@data-count)"),
            12);
  EXPECT_EQ(dom.number("sum(//*[@id='chart-outcome']/rect[@data-series='logged']/@data-count)"), 3);

  const std::string rules = "//table[@id='chart-rules']/tbody/tr";
  EXPECT_EQ(dom.number("count(" + rules + ")"), 3);
  EXPECT_EQ(dom.text("string(" + rules + "[1]/td[1])"), "BW-SQLI-UNION");
  EXPECT_EQ(dom.number(rules + "[1]//rect/@data-count"), 12);
  EXPECT_EQ(dom.number(rules + "[1]/td/@data-clients"), 12);
  EXPECT_EQ(dom.number("count(" + rules + "[@class='flagged'])"), 1);

  const struct {
    const char* table;
    int rows;
    int first;
  } lists[] = {{"chart-clients", 10, 3}, {"chart-pages", 3, 12}, {"chart-sites", 3, 12}};
  for (const auto& l : lists) {
    const std::string t = std::string("//table[@id='") + l.table + "']/tbody/tr";
    EXPECT_EQ(dom.number("count(" + t + ")"), l.rows) << l.table;
    EXPECT_EQ(dom.number(t + "[1]//rect/@data-count"), l.first) << l.table;
  }
  EXPECT_EQ(dom.number("count(//table[@id='latest-events']/tbody/tr)"), 15);
}

}  // namespace
