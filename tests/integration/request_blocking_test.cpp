// The firewall's decision path in a real httpd: profiles written by the
// project's writer, requests over loopback, responses and attack-log rows
// checked. One server (one child, so that a request sees the state the
// previous one left) serves several sites chosen by the Host header; numeric
// host names resolve without a name server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "profile_fixture.h"
#include "tests/harness/httpd.h"

namespace bw::test {
namespace {

using Clock = std::chrono::steady_clock;

// Sites, by Host value.
constexpr char kFirst[] = "127.0.0.99";     // first list entry: served from slot 0
constexpr char kBlock[] = "127.0.0.10";     // a rule on every request location
constexpr char kTest[] = "127.0.0.11";      // test mode
constexpr char kRedirect[] = "127.0.0.12";  // redirect on block
// This site is set to answer blocks with 299. RedirectAndIllegalStatuses expects 600 instead, as
// it does for the 418 site below.
constexpr char k299[] = "127.0.0.13";
constexpr char k418[] = "127.0.0.14";
constexpr char kStrict[] = "127.0.0.15";    // URL-encoding check, a pausing rule
constexpr char kNoPage[] = "127.0.0.16";    // page file missing

// The template has two RID tags, which must both carry the same ID. It also has an unknown tag and
// literal printf-style percent signs. expect_blocked_page requires these to come out as "A%FOO%>B
// 100% %s %d", not as formatted text.
constexpr char kTemplate[] =
    "<html><body>ref <%RID%> again <%RID%> at <%DATE_TIME%> for <%IP%> A<%FOO%>B 100% %s %d <%EMAIL%></body></html>";

// Builds a rule with one search. The location picks where in the request the pattern is sought,
// and the optional name picks the header, parameter, cookie or variable.
TestRule rule(const char* pattern, int location, const char* name = "") {
  TestRule r;
  r.category = "Test";
  r.subcategory = "location " + std::to_string(location);
  r.searches = {{pattern, location, name}};
  return r;
}

// Every site allows bytes 0x20 to 0x7E and refuses with 403. A site has no rules or flags unless
// the caller adds them.
TestSite site(const char* name) {
  TestSite s;
  s.display_name = name;
  s.byte_low = 0x20;
  s.byte_high = 0x7E;
  s.http_status = 403;
  return s;
}

class InspectionHttpd : public ::testing::Test {
 protected:
  // The server is built once for the whole suite, so a change a test makes, such as rewriting the
  // default page or the default site, is seen by the tests that run after it.
  static void SetUpTestSuite() {
    HttpdOptions options;
    options.children = 1;
    // A short server timeout for the short-body case; raised limits so that
    // a 1 MiB header line reaches the engine.
    // Lenient Host parsing lets a Host with markup reach the engine.
    options.extra_config =
        "Timeout 3\nLimitRequestFieldSize 1100000\nLimitRequestLine 1100000\nHttpProtocolOptions Unsafe\n";
    server_ = new Httpd(options);
    // The profiles are written before start, so the server has them from its first request.
    write_profiles(*server_);
    std::string why;
    ASSERT_TRUE(server_->start(&why)) << why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static std::string smf(const Httpd& h, const std::string& host) { return h.full_root() + "/etc/smf/" + host + ".smf"; }

  static void write_profiles(const Httpd& h) {
    const std::string page_file = h.full_root() + "/etc/.html/site.html";
    // Only kBlock points its custom_error_page at this file. denied.html is the page that
    // HostIsEscapedOnThePage rewrites and expects for the default site.
    Httpd::write_file(page_file, kTemplate);
    Httpd::write_file(h.full_root() + "/etc/.html/denied.html", "default page <%RID%>");

    TestGlobals global;
    // kFirst is pushed first so that none of the sites under test occupies the first list entry.
    for (const char* host : {kFirst, kBlock, kTest, kRedirect, k299, k418, kStrict, kNoPage})
      global.sites.push_back({host, 0});
    ASSERT_EQ(write_test_globals(h.full_root() + "/etc/velmont.gmf", global), 0);
    ASSERT_EQ(write_test_site(smf(h, "0"), site("Default")), 0);
    ASSERT_EQ(write_test_site(smf(h, kFirst), site("first")), 0);

    TestSite block = site("block");
    block.custom_error_page = page_file;
    block.admin_email = "admin@example.test";
    // There is one rule per location, numbered 0 to 11 in the order of the cases below. The
    // anchors matter: "^p5=evil" lets p5=good pass, and "^<p11>$" needs the decoded value to be
    // exactly <p11>.
    block.request_rules = {
        rule("^PROPFIND$", 0),          rule("\\.blockme$", 1),         rule("^HTTP/1\\.0$", 2),
        rule("p3marker", 3),            rule("X-P4:marker4", 4),        rule("^p5=evil", 5, "p5"),
        rule("evil6", 6, "X-P6"),       rule("^127\\.0\\.0\\.2$", 7, "REMOTE_ADDR"),
        rule("evil8", 8, "c8"),         rule("/x/p9marker", 9),         rule("%41%31%30", 10),
        rule("^<p11>$", 11),
    };
    ASSERT_EQ(write_test_site(smf(h, kBlock), block), 0);

    TestSite test = site("test");
    test.flags = SITE_TEST_MODE;
    test.request_rules = {rule("evil", 10)};
    ASSERT_EQ(write_test_site(smf(h, kTest), test), 0);

    TestSite redirect = site("redirect");
    redirect.flags = SITE_REDIRECT_ON_BLOCK;
    // With redirect on block, this URL comes back as the Location header of a 301 rather than as a
    // page.
    redirect.custom_error_page = "http://blocked.example.test/sorry.html";
    redirect.request_rules = {rule("evil", 10)};
    ASSERT_EQ(write_test_site(smf(h, kRedirect), redirect), 0);

    for (auto [host, status] : {std::pair{k299, 299u}, std::pair{k418, 418u}}) {
      TestSite s = site(host);
      s.http_status = status;
      s.request_rules = {rule("evil", 10)};
      ASSERT_EQ(write_test_site(smf(h, host), s), 0);
    }

    TestSite strict = site("strict");
    strict.flags = SITE_CHECK_URL_ENCODING | 0x20000000;  // and log the violations
    TestRule pause = rule("pauseme", 10);
    // The pause is expected to hold the refusal for at least 1.9 s, which
    // UrlEncodingViolationIsNeverPaused uses as its time mark.
    pause.sec_action = SEC_ACTION_LOG | SEC_ACTION_PAUSE;
    pause.pause_elapse = 2000;
    strict.request_rules = {pause};
    ASSERT_EQ(write_test_site(smf(h, kStrict), strict), 0);

    TestSite no_page = site("nopage");
    // This path is never written. RedirectAndIllegalStatuses expects the block to fall back to a
    // short built-in body with status 403.
    no_page.custom_error_page = h.full_root() + "/etc/.html/missing.html";
    no_page.request_rules = {rule("evil", 10)};
    ASSERT_EQ(write_test_site(smf(h, kNoPage), no_page), 0);
  }

  static HttpResponse send(const char* host, const char* method, const std::string& target, Headers headers = {},
                           const std::string& body = {}) {
    // Host is put first, ahead of any caller headers, and the headers are taken by value so the
    // caller's copy stays unchanged.
    headers.insert(headers.begin(), {"Host", host});
    return http_request(server_->port(), method, target, headers, body);
  }

  // Rows of the attack log with this reference ID: policy of each.
  static std::vector<std::string> logged_policies(const std::string& ref) {
    // The database is opened read-only, so a missing log yields an empty list rather than a new
    // file. sqlite3_close is called on both paths because a failed open can still return a handle.
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    const std::string path = server_->full_root() + "/log/Brakewell_db.bwb";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT policy FROM log WHERE reference_id = ?", -1, &st, nullptr) == SQLITE_OK) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the binding doesn't depend on ref's
        // storage.
        sqlite3_bind_text(st, 1, ref.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }

  static std::vector<std::string> reference_ids(const std::string& page) {
    // An ID is four groups of four lowercase hex digits joined by dashes, such as
    // 00ff-1234-abcd-9e8f. The static regex is compiled only once.
    static const std::regex id("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), id); it != std::sregex_iterator(); ++it)
      out.push_back(it->str());
    return out;
  }

  // These checks fit only sites whose page is kTemplate, which in this suite means kBlock.
  static void expect_blocked_page(const HttpResponse& r, const char* what) {
    EXPECT_EQ(r.status, 403) << what << "\n" << r.raw.substr(0, 300);
    EXPECT_NE(r.body.find("A%FOO%>B 100% %s %d"), std::string::npos) << what << "\n" << r.body;
    EXPECT_NE(r.header("Cache-Control").find("no-cache"), std::string::npos) << what;
    EXPECT_NE(r.header("Content-Type").find("text/html"), std::string::npos) << what;
  }

  static inline Httpd* server_ = nullptr;
};

// Sends a request from a chosen loopback source address.
HttpResponse http_from(const char* source, int port, const std::string& request) {
  // The socket is bound to the chosen source address before it connects, so the server sees that
  // address as the client. Rule 7 depends on this.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  std::string raw;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[8192];
    pollfd wait{fd, POLLIN, 0};
    // Each wait is up to 10 s. Reading stops when the server closes the connection, on an error,
    // or after 10 s of silence.
    while (::poll(&wait, 1, 10000) > 0) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      raw.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  HttpResponse r;  // only the status is needed
  r.raw = raw;
  // The status digits start at offset 9, after "HTTP/1.1 ". A reply must be longer than 12 bytes
  // before they are parsed.
  if (raw.size() > 12) r.status = std::atoi(raw.c_str() + 9);
  return r;
}

TEST_F(InspectionHttpd, RuleOnEachLocationBlocksAndBenignRequestPasses) {
  struct Case {
    const char* what;
    const char* method;
    std::string target;
    Headers headers;
  };
  // Locations 2 and 7 are left out of these cases because they need a raw HTTP/1.0 request line
  // and a chosen source address, which are tested below.
  const Case cases[] = {
      {"0 method", "PROPFIND", "/index.html", {}},
      {"1 script name", "GET", "/x.blockme", {}},
      {"3 parameters", "GET", "/index.html?a=p3marker", {}},
      {"4 headers", "GET", "/index.html", {{"X-P4", "marker4"}}},
      {"5 parameter value", "GET", "/index.html?p5=evil&x=1", {}},
      {"6 header value", "GET", "/index.html", {{"X-P6", "so evil6"}}},
      {"8 cookie", "GET", "/index.html", {{"Cookie", "a=1; c8=evil8"}}},
      {"9 normalized request line", "GET", "/x/%70%39marker", {}},
      {"10 unparsed uri", "GET", "/index.html?v=%41%31%30", {}},
      {"11 parameter values", "GET", "/index.html?q=%3Cp11%3E", {}},
  };
  for (const auto& c : cases) expect_blocked_page(send(kBlock, c.method, c.target, c.headers), c.what);

  // Protocol: only a request line with HTTP/1.0.
  expect_blocked_page(http_raw(server_->port(), std::string("GET /index.html HTTP/1.0\r\nHost: ") + kBlock + "\r\n\r\n"),
                      "2 protocol");
  // Client address: only from 127.0.0.2.
  const std::string get = std::string("GET /index.html HTTP/1.1\r\nHost: ") + kBlock + "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(http_from("127.0.0.2", server_->port(), get).status, 403) << "7 client address";
  EXPECT_EQ(http_from("127.0.0.3", server_->port(), get).status, 200) << "7 other client";

  // Each value here comes near a rule without matching it: p5 lacks "evil", %3Cb%3E decodes to <b>
  // rather than <p11>, and X-P6 and c8 hold harmless words.
  const HttpResponse benign = send(kBlock, "GET", "/index.html?a=1&p5=good&q=%3Cb%3E",
                                   {{"X-P6", "fine"}, {"Cookie", "c8=good"}, {"User-Agent", "test"}});
  EXPECT_EQ(benign.status, 200);
  EXPECT_EQ(benign.body, "<html><body>hello from the test site</body></html>\n");
}

TEST_F(InspectionHttpd, PageCarriesOneReferenceIdThatIsTheLoggedEvent) {
  const HttpResponse r = send(kBlock, "GET", "/index.html?a=p3marker");
  expect_blocked_page(r, "parameters");
  const std::vector<std::string> ids = reference_ids(r.body);
  // The template has two RID tags, so at least two IDs must appear. The loop then requires every
  // ID found to be the same one.
  ASSERT_GE(ids.size(), 2u) << r.body;
  EXPECT_EQ(ids[0], ids[1]);
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);  // the mail link repeats it too
  // The ID on the page must match exactly one logged row, and that row must have policy Deny.
  EXPECT_EQ(logged_policies(ids[0]), std::vector<std::string>{"Deny"});
  EXPECT_NE(r.body.find("for 127.0.0.10 A"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("mailto:admin@example.test?subject=Reference ID:" + ids[0]), std::string::npos) << r.body;
  EXPECT_EQ(r.header("Connection"), "close");
}

TEST_F(InspectionHttpd, HostIsEscapedOnThePage) {
  // An unknown Host falls to the default site; its page shows the Host.
  Httpd::write_file(server_->full_root() + "/etc/.html/denied.html", "host [<%IP%>]");
  TestSite def = site("Default");
  def.request_rules = {rule("evil", 10)};
  sleep(1);  // profile changes are seen by modification time, in seconds
  ASSERT_EQ(write_test_site(smf(*server_, "0"), def), 0);
  // httpd refuses a Host with a slash even in unsafe mode.
  const HttpResponse r = send("<script>alert(1)<script>", "GET", "/?evil");
  EXPECT_EQ(r.status, 403) << r.raw;
  EXPECT_EQ(r.body.find("<script>"), std::string::npos) << r.body;
  // The angle brackets come out as &lt; and &gt;, so the Host shows as text and never as markup.
  EXPECT_EQ(r.body, "host [&lt;script&gt;alert(1)&lt;script&gt;]");
}

// A match in test mode still serves the page. The check only asks for at least one Monitoring row,
// because the log may already hold rows from earlier requests.
TEST_F(InspectionHttpd, TestModeServesAndLogsMonitoring) {
  const HttpResponse r = send(kTest, "GET", "/index.html?evil");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<html><body>hello from the test site</body></html>\n");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((server_->full_root() + "/log/Brakewell_db.bwb").c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM log WHERE policy='Monitoring' AND site_profile='test'", -1,
                               &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_GE(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST_F(InspectionHttpd, RedirectAndIllegalStatuses) {
  const HttpResponse redirect = send(kRedirect, "GET", "/index.html?evil");
  EXPECT_EQ(redirect.status, 301);
  EXPECT_EQ(redirect.header("Location"), "http://blocked.example.test/sorry.html");
  // Both sites are set with statuses the block doesn't send. The test expects 600 for each.
  for (const char* host : {k299, k418}) EXPECT_EQ(send(host, "GET", "/?evil").status, 600) << host;
  const HttpResponse missing = send(kNoPage, "GET", "/?evil");
  EXPECT_EQ(missing.status, 403);
  EXPECT_EQ(missing.body, "Brakewell blocked your request");
}

TEST_F(InspectionHttpd, UrlEncodingViolationIsNeverPaused) {
  // The pausing rule runs first, so a stale rule index points at it when
  // the violation is handled.
  auto start = Clock::now();
  // The pausing rule matches "/pauseme", so this refusal must take at least 1.9 s.
  EXPECT_EQ(send(kStrict, "GET", "/pauseme").status, 403);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));

  start = Clock::now();
  // The violation request must finish in under 1.8 s, which shows the earlier rule's pause is not
  // applied to it.
  EXPECT_EQ(send(kStrict, "GET", "/a?x=%zz").status, 600);  // httpd itself refuses %zz in a path
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1800));  // well below the pause
}

TEST_F(InspectionHttpd, PostBodiesAreInspectedAndReplayedExactly) {
  // The length 9 keeps the leading NUL byte, which would otherwise end the literal.
  std::string binary("\x00\x01\xff\r\nhead", 9);
  // i * 7 wraps when cast to char, so the body covers every byte value, including NUL and CR.
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7);
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" + std::string(20000, 'm') + "\r\n--XyZ--\r\n";
  const std::string form = "a=1&b=" + std::string(30000, 'b') + "&c=%41";
  struct Case {
    const char* what;
    const char* type;
    std::string body;
  };
  const Case cases[] = {
      {"form", "application/x-www-form-urlencoded", form},
      {"multipart", "multipart/form-data; boundary=XyZ", multipart},
      {"binary", "application/octet-stream", binary},
  };
  for (const auto& c : cases) {
    const std::string request = build_request("POST", "/echo", {{"Host", kBlock}, {"Content-Type", c.type}}, c.body);
    const HttpResponse whole = http_raw(server_->port(), request);
    EXPECT_EQ(whole.status, 200) << c.what;
    EXPECT_EQ(whole.body, c.body) << c.what;
    std::vector<std::string> pieces;
    // The same request is also sent in 4000-byte pieces, so a body that reaches the server over
    // several reads must still come back unchanged.
    for (size_t at = 0; at < request.size(); at += 4000) pieces.push_back(request.substr(at, 4000));
    const HttpResponse split = http_raw(server_->port(), pieces);
    EXPECT_EQ(split.body, c.body) << c.what << " in segments";
  }

  // Without Content-Length (chunked) the body is not captured: the handler
  // reads it directly, marker and all.
  const HttpResponse chunked = http_raw(
      server_->port(), std::string("POST /echo HTTP/1.1\r\nHost: ") + kBlock +
                           "\r\nTransfer-Encoding: chunked\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Connection: close\r\n\r\nE\r\na=1&b=p3marker\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.body, "a=1&b=p3marker");

  // The same kinds of body with a marker are blocked in the body phase.
  expect_blocked_page(send(kBlock, "POST", "/echo", {{"Content-Type", "application/x-www-form-urlencoded"}},
                           "a=1&b=p3marker"),
                      "form body");
  // The field value %3Cp11%3E decodes to exactly <p11>, which matches the anchored rule on
  // location 11.
  expect_blocked_page(send(kBlock, "POST", "/echo", {{"Content-Type", "multipart/form-data; boundary=XyZ"}},
                           "--XyZ\r\nContent-Disposition: form-data; name=\"q\"\r\n\r\n%3Cp11%3E\r\n--XyZ--\r\n"),
                      "multipart field");
  // The length 17 keeps the NUL and the tail after it, so the marker is found before a NUL in a
  // binary body.
  expect_blocked_page(send(kBlock, "POST", "/echo", {{"Content-Type", "application/octet-stream"}},
                           std::string("bin p3marker\0tail", 17)),
                      "binary body");
}

TEST_F(InspectionHttpd, OversizedAndShortBodies) {
  // A declared length above the limit is answered before any byte is sent.
  const HttpResponse big = http_raw(
      server_->port(),
      std::string("POST /echo HTTP/1.1\r\nHost: ") + kBlock + "\r\nContent-Length: 5000000\r\nConnection: close\r\n\r\n",
      8000);
  // The declared length above the limit gets 600 straight from the headers. The 8000 passed along
  // with the request gives the exchange its bound.
  EXPECT_EQ(big.status, 600) << big.raw.substr(0, 200);

  // A client that sends less than it declared holds the child only until the
  // server's own timeout (3 s here), then the child serves again.
  const auto start = Clock::now();
  // The request declares 100 bytes but sends only 10. The test waits up to 15 s, but the 3 s
  // server timeout should end it well inside the 12 s checked below.
  http_raw(server_->port(),
           std::string("POST /echo HTTP/1.1\r\nHost: ") + kBlock +
               "\r\nContent-Length: 100\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nonly ten..",
           15000);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(12));
  // The suite has only one child, so this 200 shows that the child is free again.
  EXPECT_EQ(send(kBlock, "GET", "/index.html").status, 200);
}

TEST_F(InspectionHttpd, HostileRequestsDoNotCrashAChild) {
  const int port = server_->port();
  std::string many = "/index.html?";
  // The query carries 10000 parameters, and its tail after "?" is reused as a form body below.
  for (int i = 0; i < 10000; ++i) many += "p" + std::to_string(i) + "=" + std::to_string(i) + "&";
  const std::string nul_body("a=1\0b=%zz\0", 10);
  // Each literal is split just after \x01 so that the next letter is not read as another hex digit
  // of that escape.
  const std::vector<std::string> requests = {
      std::string("GET /a%00b%zz%4\\x4 HTTP/1.1\r\nHost: ") + kStrict + "\r\nConnection: close\r\n\r\n",
      std::string("GET /in\x01" "dex?%%%\\xzz HTTP/1.1\r\nHost: ") + kBlock + "\r\nX-A: a\x01" "b\r\nConnection: close\r\n\r\n",
      build_request("GET", many, {{"Host", kBlock}}),
      build_request("GET", "/index.html", {{"Host", kBlock}, {"X-Long", std::string(1 << 20, 'h')}}),
      build_request("POST", "/echo", {{"Host", kBlock}, {"Content-Type", "multipart/form-data"}},
                    "--X\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--X--"),
      build_request("POST", "/echo", {{"Host", kBlock}, {"Content-Type", "multipart/form-data; boundary="}},
                    "Content-Disposition: form-data; name=\"a"),
      build_request("POST", "/echo", {{"Host", kBlock}, {"Content-Type", "multipart/form-data; boundary=X"}},
                    "--X\r\nContent-Disposition: form-data; name=\"f\"; filename="),
      build_request("POST", "/echo", {{"Host", kStrict}, {"Content-Type", "application/x-www-form-urlencoded"}},
                    nul_body),
      build_request("POST", "/echo", {{"Host", kBlock}, {"Content-Type", "application/x-www-form-urlencoded"}},
                    many.substr(12)),
  };
  for (const auto& request : requests) {
    const HttpResponse r = http_raw(port, request, 15000);
    // Status 0 would mean the connection ended without a status line. Every hostile request must
    // get some answer.
    EXPECT_NE(r.status, 0) << request.substr(0, 120);
  }
  EXPECT_EQ(send(kBlock, "GET", "/index.html").status, 200);
  const std::string log = server_->error_log();
  // If any child had died by a signal, the error log would contain "exit signal", the same text
  // the crash test waits for.
  EXPECT_EQ(log.find("exit signal"), std::string::npos) << log;
}

}  // namespace
}  // namespace bw::test
