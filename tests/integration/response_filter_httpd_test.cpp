// Response inspection and server masking in a real httpd: pages and files
// served by the default handler, CGI output, the attack log. Host values are
// loopback addresses, which resolve without a name server.
#include <sqlite3.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "profile_fixture.h"
#include "tests/harness/httpd.h"

namespace bw::test {
namespace {

constexpr char kInspected[] = "127.0.0.20";  // SITE_CHECK_RESPONSE
constexpr char kStreamed[] = "127.0.0.21";   // same rules, flag off
constexpr char kRedirect[] = "127.0.0.22";   // inspected, redirect on block
constexpr char kMonitor[] = "127.0.0.23";    // inspected, test mode
constexpr char kMasked[] = "127.0.0.24";     // server-mask actions
constexpr char kPage[] = "<html><body>response stopped, reference <%RID%></body></html>";
constexpr char kSorry[] = "http://127.0.0.1/sorry.html";

constexpr size_t kMiB = 1 << 20;

// Every site built here answers a block with status 403 and carries one response rule, in the
// Leakage category, that looks for "ODBC Error" in HTML response text, so a site's behaviour
// differs only by its flags.
TestSite site(const char* name, DWORD flags) {
  TestSite s;
  s.display_name = name;
  s.flags = flags;
  s.http_status = 403;
  TestRule leak;
  leak.category = "Leakage";
  leak.subcategory = "Database error";
  leak.searches = {{"ODBC Error", TEXT_RESPONSE_HTML, ""}};
  s.response_rules = {leak};
  return s;
}

// Runs curl (HTTP/1.1 with keep-alive, so httpd may chunk) and returns the
// received headers and body.
struct CurlResult {
  std::string headers, body;
};
CurlResult curl_get(int port, const char* host, const std::string& path, const std::string& scratch) {
  const std::string head = scratch + "/curl.head", body = scratch + "/curl.body";
  // The Host header picks the site profile while the connection always goes to loopback; -D saves
  // the raw response headers and -o the body, both into files under the scratch directory, which
  // each call overwrites.
  const std::string cmd = "curl -s --max-time 20 -H 'Host: " + std::string(host) + "' -D " + head + " -o " + body +
                          " http://127.0.0.1:" + std::to_string(port) + path;
  // A nonzero exit, such as a timeout after 20 seconds, fails the test and prints the command, but
  // the files are still read.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto slurp = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  return {slurp(head), slurp(body)};
}

class ResponseHttpd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HttpdOptions options;
    options.children = 1;
    // Without this handler parts.cgi would be served as a plain file rather than run, and the
    // chunked and late-block cases would not arise.
    options.extra_config = "AddHandler cgi-script .cgi\n";
    server_ = new Httpd(options);
    const Httpd& h = *server_;
    // The page's <%RID%> placeholder is where a reference id is expected; reference_in() reads the
    // 19 characters after "reference " from the served page.
    const std::string page = h.full_root() + "/etc/.html/response.html";
    Httpd::write_file(page, kPage);

    TestGlobals global;
    // All five hosts must be listed in the globals before their profiles are written; the profile
    // named "0" serves any other host.
    for (const char* host : {kInspected, kStreamed, kRedirect, kMonitor, kMasked}) global.sites.push_back({host, 0});
    ASSERT_EQ(write_test_globals(h.full_root() + "/etc/velmont.gmf", global), 0);
    ASSERT_EQ(write_test_site(smf("0"), site("Default", 0)), 0);
    TestSite inspected = site("inspected", SITE_CHECK_RESPONSE);
    inspected.custom_error_page = page;
    ASSERT_EQ(write_test_site(smf(kInspected), inspected), 0);
    ASSERT_EQ(write_test_site(smf(kStreamed), site("streamed", 0)), 0);
    TestSite redirect = site("redirect", SITE_CHECK_RESPONSE | SITE_REDIRECT_ON_BLOCK);
    redirect.custom_error_page = kSorry;
    ASSERT_EQ(write_test_site(smf(kRedirect), redirect), 0);
    ASSERT_EQ(write_test_site(smf(kMonitor), site("monitor", SITE_CHECK_RESPONSE | SITE_TEST_MODE)), 0);
    TestSite masked = site("masked", 0);
    // Actions are listed in order: X-Gone is added and then removed, and the two X-Shield
    // additions differ only in case, so the test can check both merging and case-insensitive
    // removal.
    masked.masks = {{SM_ACTION_ADD, "X-Shield", "a"},     {SM_ACTION_ADD, "x-shield", "b"},
                    {SM_ACTION_MODIFY, "X-Fresh", "new"}, {SM_ACTION_ADD, "X-Gone", "g"},
                    {SM_ACTION_REMOVE, "x-gone", ""},     {SM_ACTION_ADD, "ETag", "masked"},
                    {SM_ACTION_REMOVE, "Last-Modified", ""}, {SM_ACTION_REMOVE, "Server", ""}};
    ASSERT_EQ(write_test_site(smf(kMasked), masked), 0);

    // The text holds "ODBC Error" as part of a longer line, so a substring match is enough to
    // block it.
    Httpd::write_file(h.docroot() + "/leak.html", "<html>Microsoft OLE DB Provider: ODBC Error 80040e14</html>\n");
    Httpd::write_file(h.docroot() + "/big.bin", big_file());
    // Output in pieces, flushed between them, without a Content-Length.
    Httpd::write_file(h.docroot() + "/parts.cgi",
                      "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                      "printf 'first piece\\n'\nsleep 0.2\n"
                      "if [ \"$QUERY_STRING\" = leak ]; then printf 'second piece: ODBC Error\\n'; "
                      "else printf 'second piece\\n'; fi\n",
                      0755);
    std::string why;
    ASSERT_TRUE(server_->start(&why)) << why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static std::string smf(const std::string& host) { return server_->full_root() + "/etc/smf/" + host + ".smf"; }

  // 6 MiB whose only "ODBC Error" lies past the inspected first 5 MiB.
  static const std::string& big_file() {
    // Built once and shared by the fixture and the tests, so the expected body and the served file
    // are the same bytes.
    static const std::string content = [] {
      std::string s(6 * kMiB, '\0');
      // The filler uses only lower-case letters, so "ODBC Error", with its capitals and space,
      // cannot occur by chance anywhere else in the file.
      for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (i * 7919 % 26));
      // The offset is 5 * 1048576 + 4096 = 5246976, which is 4096 bytes past the 5242880-byte
      // limit.
      s.replace(5 * kMiB + 4096, 10, "ODBC Error");
      return s;
    }();
    return content;
  }

  static HttpResponse get(const char* host, const std::string& target) {
    return http_get(server_->port(), target, {{"Host", host}});
  }

  // `column` of the attack-log rows whose `key` column equals `value`.
  static std::vector<std::string> logged(const std::string& value, const char* column,
                                         const char* key = "reference_id") {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    // The log is opened read-only; if it or the query cannot be opened, the result is an empty
    // vector, so the caller's comparison fails instead of crashing.
    if (sqlite3_open_v2((server_->full_root() + "/log/Brakewell_db.bwb").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      // Only `value` is bound; `column` and `key` are pasted into the SQL text, so they must be
      // plain column names supplied by the tests.
      const std::string sql = std::string("SELECT ") + column + " FROM log WHERE " + key + " = ?";
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
      // sqlite3_finalize and sqlite3_close both accept a null handle, so they run without checks
      // on every path.
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }

  static std::string reference_in(const std::string& page) {
    const std::string marker = "reference ";
    const size_t at = page.find(marker);
    // A page without the marker yields an empty string, and a short tail yields fewer than 19
    // characters; either way the caller's size assertion fails.
    return at == std::string::npos ? "" : page.substr(at + marker.size(), 19);
  }

  static inline Httpd* server_ = nullptr;
};

TEST_F(ResponseHttpd, MatchingBodyIsReplacedByTheErrorPage) {
  const HttpResponse r = get(kInspected, "/leak.html");
  EXPECT_EQ(r.status, 403) << r.raw.substr(0, 400);
  EXPECT_EQ(r.body.find("ODBC"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.rfind("<html><body>response stopped, reference ", 0), 0u) << r.body;
  // Content-Length must describe the substituted page, not the original file.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_NE(r.header("Content-Type").find("text/html"), std::string::npos);
  // The replaced file's validators do not describe the page.
  EXPECT_FALSE(r.has_header("ETag"));
  EXPECT_FALSE(r.has_header("Last-Modified"));

  const std::string ref = reference_in(r.body);
  ASSERT_EQ(ref.size(), 19u) << r.body;
  // The reference id shown to the client must identify exactly one log row, written under the
  // rule's category and the Deny policy.
  EXPECT_EQ(logged(ref, "category"), std::vector<std::string>{"Leakage"});
  EXPECT_EQ(logged(ref, "policy"), std::vector<std::string>{"Deny"});
}

TEST_F(ResponseHttpd, MatchPastTheInspectedPartPassesWhole) {
  const HttpResponse r = get(kInspected, "/big.bin");
  EXPECT_EQ(r.status, 200);
  // A byte-for-byte comparison proves the 6 MiB body passed whole, not just its first 5 MiB.
  EXPECT_TRUE(r.body == big_file()) << "received " << r.body.size() << " bytes";
}

TEST_F(ResponseHttpd, BlockAfterTheHandlerStartedGivesThePageOnly) {
  // The CGI flushes "first piece" and then waits 0.2 seconds before the matching line, so the
  // block happens after output has begun; none of that output may reach the client.
  const HttpResponse r = get(kInspected, "/parts.cgi?leak");
  EXPECT_EQ(r.status, 403) << r.raw.substr(0, 400);
  EXPECT_EQ(r.body.find("piece"), std::string::npos) << r.body;
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  // The substituted page carries a fixed length, so it is not sent chunked even though the CGI set
  // no length.
  EXPECT_FALSE(r.has_header("Transfer-Encoding"));

  const HttpResponse clean = get(kInspected, "/parts.cgi?nothing");
  EXPECT_EQ(clean.status, 200);
  EXPECT_EQ(clean.body, "first piece\nsecond piece\n");
}

TEST_F(ResponseHttpd, SiteWithoutTheFlagStreamsUntouched) {
  const HttpResponse leak = get(kStreamed, "/leak.html");
  EXPECT_EQ(leak.status, 200);
  EXPECT_NE(leak.body.find("ODBC Error"), std::string::npos);
  const HttpResponse big = get(kStreamed, "/big.bin");
  EXPECT_EQ(big.status, 200);
  EXPECT_TRUE(big.body == big_file()) << "received " << big.body.size() << " bytes";

  // CGI output without a length goes out chunked, as without the engine.
  const CurlResult cgi = curl_get(server_->port(), kStreamed, "/parts.cgi?leak", server_->server_root());
  EXPECT_NE(cgi.headers.find("Transfer-Encoding: chunked"), std::string::npos) << cgi.headers;
  EXPECT_EQ(cgi.body, "first piece\nsecond piece: ODBC Error\n");
}

TEST_F(ResponseHttpd, RedirectVerdictSendsOnlyTheRedirect) {
  const HttpResponse r = get(kRedirect, "/leak.html");
  EXPECT_EQ(r.status, 301) << r.raw.substr(0, 400);
  // The Location header carries the site's custom_error_page value unchanged, and no part of the
  // matched body follows it.
  EXPECT_EQ(r.header("Location"), kSorry);
  EXPECT_EQ(r.body.find("ODBC"), std::string::npos) << r.body;
  EXPECT_FALSE(r.has_header("ETag"));
  EXPECT_EQ(get(kRedirect, "/index.html").status, 200);  // the server goes on
}

TEST_F(ResponseHttpd, TestModeLetsTheResponseThrough) {
  const HttpResponse r = get(kMonitor, "/leak.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("ODBC Error"), std::string::npos);
  // The row is looked up by the site's display name, since the response is not replaced and shows
  // no reference id.
  EXPECT_EQ(logged("monitor", "policy", "site_profile"), std::vector<std::string>{"Monitoring"});
}

TEST_F(ResponseHttpd, ServerMaskingActions) {
  const HttpResponse r = get(kMasked, "/index.html");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("X-Shield"), "a, b");   // two additions merge
  EXPECT_EQ(r.header("X-Fresh"), "new");     // a modification of an absent header adds it
  EXPECT_FALSE(r.has_header("X-Gone"));      // added, then removed
  // What the handler and the server core set later prevails.
  EXPECT_NE(r.header("ETag"), "masked");
  EXPECT_NE(r.header("ETag").find('"'), std::string::npos) << r.header("ETag");
  EXPECT_TRUE(r.has_header("Last-Modified"));
  // Removals of Last-Modified and Server also do not last, because both are set after the masking
  // step.
  EXPECT_TRUE(r.has_header("Server"));
  // A site without actions is left alone.
  EXPECT_FALSE(get(kStreamed, "/index.html").has_header("X-Shield"));
}

}  // namespace
}  // namespace bw::test
