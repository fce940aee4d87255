// The request chain with the other subsystems behind it: verdicts from the
// header and body phases end the request, exempt URIs and a switched-off
// engine are not inspected, an oversized POST is refused before its body is
// read, and inspected bodies reach the handler byte for byte.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine/config/config_model.h"
#include "engine/config/profile_writer.h"
#include "tests/harness/httpd.h"

namespace {

using bw::test::Httpd;
using bw::test::http_get;
using bw::test::http_raw;
using bw::test::http_request;

// The page contains a literal percent sign and printf-style specifiers. expect_blocked checks that
// they come back verbatim.
const char kPage[] = "Blocked <%RID%>: 100% %s %d\n";

// Each spec becomes one deny rule with a single search: a pattern plus one location id, such as
// TEXT_UNPARSED_URI.
struct RuleSpec {
  const char* pattern;
  int location;
};

// Default profile "0" with deny rules (logged), a block status and a POST limit.
void write_default_profile(const Httpd& h, const std::vector<RuleSpec>& specs, int max_request_size,
                           DWORD flags = 0) {
  // The vectors are sized up front and never resized, so the pointers between rules, searches and
  // locations stay valid. All patterns are stored before any data() pointer is taken.
  std::vector<location_t> locations(specs.size());
  std::vector<ssearch_t> searches(specs.size());
  std::vector<srule_t> rules(specs.size());
  std::vector<std::string> patterns;
  for (const RuleSpec& s : specs) patterns.push_back(s.pattern);
  // The local char arrays only need to outlive the write_site_profile call at the end of this
  // function.
  char category[] = "Test";
  for (size_t i = 0; i < specs.size(); ++i) {
    locations[i].location_id = specs[i].location;
    searches[i].pattern = patterns[i].data();
    searches[i].location = &locations[i];
    searches[i].location_num = 1;
    rules[i].category = category;
    rules[i].subcategory = category;
    rules[i].searches = &searches[i];
    rules[i].searches_num = 1;
    rules[i].action = E_deny;
    rules[i].sec_action = SEC_ACTION_LOG;
  }
  ssite_t profile{};
  char name[] = "Flow Profile";
  profile.display_name = name;
  profile.flags = flags;
  profile.forced_range = {0, 0, 255};
  profile.http_status = 403;
  profile.max_request_size = max_request_size;
  profile.request_num = rules.size();
  profile.request_rules = rules.empty() ? nullptr : rules.data();
  char header[] = "X-Masked";
  char value[] = "yes";
  // This mask adds X-Masked: yes to the responses of inspected requests.
  // VerdictsOfBothPhasesEndTheRequest uses it to tell inspected from exempt requests.
  sserver_mask_t mask{SM_ACTION_ADD, header, value};
  profile.server_mask_num = 1;
  profile.server_mask = &mask;
  std::string error;
  ASSERT_EQ(0, bw::write_site_profile(h.full_root() + "/etc/smf/0.smf", profile, &error)) << error;
}

void write_global(const Httpd& h, int on) {
  // No site list is given. on is 1 in most tests and 0 in EngineSwitchedOffInspectsNothing.
  ssites_t model{};
  model.on = on;
  std::string error;
  ASSERT_EQ(0, bw::write_global_profile(h.full_root() + "/etc/velmont.gmf", model, &error)) << error;
}

void start(Httpd& h) {
  // The denied page is written before every start, so each block can be recognised by its body.
  Httpd::write_file(h.full_root() + "/etc/.html/denied.html", kPage);
  std::string why;
  ASSERT_TRUE(h.start(&why)) << why;
}

void expect_blocked(const bw::test::HttpResponse& r, int status, const std::string& what) {
  EXPECT_EQ(status, r.status) << what << "\n" << r.raw;
  // The body must begin with the page's "Blocked " prefix.
  EXPECT_EQ(0u, r.body.find("Blocked ")) << what << "\n" << r.raw;
  EXPECT_NE(std::string::npos, r.body.find(": 100% %s %d\n")) << what;  // never taken as a format
}

// Rows of the attack log as "category|subcategory|matched_pattern".
std::vector<std::string> logged_events(const Httpd& h) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // When the database cannot be opened, for example because nothing has been logged yet, an empty
  // list is returned.
  if (sqlite3_open_v2((h.full_root() + "/log/Brakewell_db.bwb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT category, subcategory, matched_pattern FROM log", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto text = [&](int i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        // A NULL column becomes an empty string instead of a null pointer passed to std::string.
        return std::string(t ? reinterpret_cast<const char*>(t) : "");
      };
      rows.push_back(text(0) + "|" + text(1) + "|" + text(2));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

TEST(CoreFlow, VerdictsOfBothPhasesEndTheRequest) {
  Httpd h;
  write_global(h, 1);
  // "attack" is searched in the unparsed URI during the header phase. "evil" is searched in the
  // parameters, which here come from the POST body.
  write_default_profile(h, {{"attack", TEXT_UNPARSED_URI}, {"evil", TEXT_PARAMETERS}}, 1 << 20);
  start(h);

  expect_blocked(http_get(h.port(), "/index.html?q=attack"), 403, "header phase");
  expect_blocked(http_request(h.port(), "POST", "/echo", {{"Content-Type", "application/x-www-form-urlencoded"}},
                              "a=1&b=evil"),
                 403, "body phase");

  EXPECT_EQ(200, http_get(h.port(), "/index.html?q=harmless").status);
  auto fine = http_request(h.port(), "POST", "/echo", {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1");
  EXPECT_EQ(200, fine.status);
  EXPECT_EQ("a=1", fine.body);

  // Inspected requests get the profile's response-header changes...
  EXPECT_EQ("yes", http_get(h.port(), "/index.html").header("X-Masked"));

  // ...management pages and the management service are never inspected.
  auto gui = http_get(h.port(), "/Brakewell/page.html?q=attack");
  EXPECT_EQ(404, gui.status);
  EXPECT_FALSE(gui.has_header("X-Masked"));
  // The lowercase management script is exempt as well, despite carrying the same attack query.
  EXPECT_EQ(404, http_get(h.port(), "/brakewell.cgi?q=attack").status);
}

TEST(CoreFlow, MultipartBodiesAreInspectedBySummaryAndReplayedWhole) {
  Httpd h;
  write_global(h, 1);
  // The rule matches the BWFILENAME=<name> entry that an uploaded part contributes to the
  // parameters. The escaped dot matches only a literal dot.
  write_default_profile(h, {{"BWFILENAME=evil\\.exe", TEXT_PARAMETERS}}, 1 << 20);
  start(h);

  auto upload = [&](const std::string& file_name) {
    std::string content;
    // The 20000-byte file content cycles through a..z.
    for (int i = 0; i < 20000; ++i) content += static_cast<char>('a' + i % 26);
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
                       "--XyZ\r\nContent-Disposition: form-data; name=\"up\"; filename=\"" +
                       file_name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content +
                       "\r\n--XyZ--\r\n";
    return std::make_pair(body, http_request(h.port(), "POST", "/echo",
                                             {{"Content-Type", "multipart/form-data; boundary=XyZ"}}, body));
  };
  expect_blocked(upload("evil.exe").second, 403, "upload named evil.exe");
  auto [body, served] = upload("fine.gif");
  EXPECT_EQ(200, served.status);
  // The size is compared first, then the whole body, so a truncated replay shows up as a length
  // mismatch.
  EXPECT_EQ(body.size(), served.body.size());
  EXPECT_TRUE(body == served.body);
}

TEST(CoreFlow, OversizedPostRefusedBeforeItsBodyIsRead) {
  Httpd h;
  write_global(h, 1);
  // The profile has no rules and a 16-byte limit, so the only possible logged event is the size
  // refusal.
  write_default_profile(h, {}, 16, SITE_LOG_GLOBAL_CHECKS);
  start(h);

  // 17 bytes is one over the limit.
  auto refused = http_request(h.port(), "POST", "/echo", {}, std::string(17, 'x'));
  EXPECT_NE(200, refused.status);
  EXPECT_EQ(0u, refused.body.find("Blocked ")) << refused.raw;
  std::vector<std::string> events = logged_events(h);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("Request Size|Request Size|request exceeded max size 16", events[0]);

  // At the limit, with NUL and high bytes: inspected, then replayed intact.
  std::string exact("a=\0\xff\x01" "bcdefghijk", 16);
  auto replayed = http_request(h.port(), "POST", "/echo", {}, exact);
  EXPECT_EQ(200, replayed.status);
  EXPECT_TRUE(exact == replayed.body);

  // No Content-Length (chunked) and other methods: the size check does not apply.
  auto chunked = http_raw(h.port(),
                          "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n14\r\n01234567890123456789\r\n0\r\n\r\n");
  EXPECT_EQ(200, chunked.status);
  EXPECT_EQ("01234567890123456789", chunked.body);
  auto put = http_request(h.port(), "PUT", "/echo", {}, std::string(40, 'p'));
  EXPECT_EQ(200, put.status);
  EXPECT_EQ(std::string(40, 'p'), put.body);
  // Still one row, so neither the chunked POST nor the PUT produced an event.
  EXPECT_EQ(1u, logged_events(h).size());
}

TEST(CoreFlow, EngineSwitchedOffInspectsNothing) {
  Httpd h;
  write_global(h, 0);
  // A 4-byte limit and a matching pattern are set, yet both requests pass because the engine is
  // switched off.
  write_default_profile(h, {{"attack", TEXT_UNPARSED_URI}}, 4);
  start(h);
  EXPECT_EQ(200, http_get(h.port(), "/index.html?q=attack").status);
  auto post = http_request(h.port(), "POST", "/echo", {}, "q=attack&long=body");
  EXPECT_EQ(200, post.status);
  EXPECT_EQ("q=attack&long=body", post.body);
}

}  // namespace

namespace {

TEST(CoreFlow, ErrorDocumentOfAnExemptRequestIsNotInspected) {
  // One child, so the exempt request follows an inspected one in the same
  // process; its error document is an internal redirect, for which httpd
  // does not run the post-read hook again.
  bw::test::HttpdOptions options;
  options.children = 1;
  options.extra_config = "ErrorDocument 404 /err.html\n";
  Httpd h(options);
  Httpd::write_file(h.docroot() + "/err.html", "custom not found\n");
  write_global(h, 1);
  // The rule matches err.html in the unparsed URI. The custom error page is therefore served only
  // because it is not inspected.
  write_default_profile(h, {{"err\\.html", TEXT_UNPARSED_URI}}, 1 << 20);
  start(h);

  EXPECT_EQ(200, http_get(h.port(), "/index.html").status);
  auto missing = http_get(h.port(), "/Brakewell/missing.html");
  EXPECT_EQ(404, missing.status) << missing.raw;
  EXPECT_EQ("custom not found\n", missing.body);
  // Asked for directly, the same page matches the rule and is blocked.
  expect_blocked(http_get(h.port(), "/err.html"), 403, "the page itself, asked for directly");
}

}  // namespace
