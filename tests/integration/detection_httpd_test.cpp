// Detectors, transformations and JSON bodies in a real httpd: what a site
// turns on changes what its rules see, the application still receives the
// body it was sent, and no body shape costs a child.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/detection/transform.h"
#include "profile_fixture.h"
#include "tests/harness/httpd.h"

namespace bw::test {
namespace {

constexpr char kRefuse[] = "127.0.0.20";   // JSON read into parameters; bad JSON refused
constexpr char kInspect[] = "127.0.0.21";  // JSON read into parameters; bad JSON inspected raw
constexpr char kRaw[] = "127.0.0.22";      // JSON bodies left as text, as before

using bw::detection::Transform;

TestSearch search(const char* pattern, int location, int detector = DETECTOR_NONE,
                  std::vector<unsigned char> transforms = {}) {
  TestSearch s;
  s.pattern = pattern;
  s.location_id = location;
  s.detector = detector;
  s.transforms = std::move(transforms);
  return s;
}

TestRule rule(const char* subcategory, TestSearch search) {
  TestRule r;
  r.category = "Test";
  r.subcategory = subcategory;
  r.searches = {std::move(search)};
  return r;
}

TestSite site(const char* name, int json_body) {
  TestSite s;
  s.display_name = name;
  s.http_status = 403;
  s.max_request_size = 8 << 20;
  s.json_body = json_body;
  s.json_max_depth = 64;
  s.json_max_values = 10000;
  const auto entities = static_cast<unsigned char>(Transform::html_entities);
  s.request_rules = {
      rule("sql", search("", TEXT_PARAMETERS_VALUES, DETECTOR_SQL)),
      rule("raw", search("evilraw", TEXT_PARAMETERS)),
      rule("entities", search("<script", TEXT_PARAMETERS_VALUES, DETECTOR_NONE, {entities})),
      rule("key", search("__proto__", TEXT_PARAMETERS)),
      rule("method", search("^TRACE$", TEXT_REQUEST_METHOD)),
  };
  return s;
}

class DetectionHttpd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HttpdOptions options;
    options.children = 1;
    options.extra_config = "LimitRequestBody 0\n";
    server_ = new Httpd(options);
    // Bodies of megabytes: the echo reads all of its input before it
    // answers, or it and a client that sends before reading would wait on
    // each other's full pipes.
    Httpd::write_file(server_->docroot() + "/echo.cgi",
                      "#!/bin/sh\nt=$(mktemp)\ncat > \"$t\"\n"
                      "printf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\ncat \"$t\"\nrm -f \"$t\"\n",
                      0755);
    const std::string full = server_->full_root();
    Httpd::write_file(full + "/etc/.html/denied.html", "refused <%RID%>");
    TestGlobals global;
    for (const char* host : {kRefuse, kInspect, kRaw}) global.sites.push_back({host, 0});
    ASSERT_EQ(write_test_globals(full + "/etc/velmont.gmf", global), 0);
    ASSERT_EQ(write_test_site(full + "/etc/smf/0.smf", site("default", JSON_BODY_RAW)), 0);
    ASSERT_EQ(write_test_site(full + "/etc/smf/" + kRefuse + ".smf", site("refuse", JSON_BODY_REFUSE)), 0);
    ASSERT_EQ(write_test_site(full + "/etc/smf/" + kInspect + ".smf", site("inspect", JSON_BODY_INSPECT)), 0);
    ASSERT_EQ(write_test_site(full + "/etc/smf/" + kRaw + ".smf", site("raw", JSON_BODY_RAW)), 0);
    std::string why;
    ASSERT_TRUE(server_->start(&why)) << why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static HttpResponse post_json(const char* host, const std::string& body,
                                const char* type = "application/json; charset=utf-8") {
    return http_raw(server_->port(), build_request("POST", "/echo", {{"Host", host}, {"Content-Type", type}}, body),
                    60000);
  }

  // The matched pattern and text of the newest attack-log row.
  static std::pair<std::string, std::string> last_logged() {
    std::pair<std::string, std::string> out;
    sqlite3* db = nullptr;
    const std::string path = server_->full_root() + "/log/Brakewell_db.bwb";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT matched_pattern, CAST(text AS TEXT) FROM log ORDER BY rowid DESC LIMIT 1", -1,
                             &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW) {
        auto text = [&](int i) {
          const unsigned char* t = sqlite3_column_text(st, i);
          return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        out = {text(0), text(1)};
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
  }

  static inline Httpd* server_ = nullptr;
};

TEST_F(DetectionHttpd, JsonLeavesAreParametersAndTheBodyArrivesUnchanged) {
  const std::string attack = R"({"user": {"profile": {"name": "x' OR 1=1-- "}}, "items": [{"id": 1}]})";
  // The same attack hidden behind JSON escapes, which only a JSON reader sees through.
  const std::string escaped = R"({"user": {"profile": {"name": "x\u0027 OR 1=1-- "}}})";
  const std::string ordinary = R"({"user": {"profile": {"name": "Patrick O'Neil \u00e9"}}, "items": [{"id": 1}]})";

  for (const std::string& body : {attack, escaped}) {
    EXPECT_EQ(post_json(kRefuse, body).status, 403) << body;
    EXPECT_EQ(post_json(kRefuse, body, "application/vnd.api+json").status, 403) << body;
  }
  const auto [pattern, text] = last_logged();
  EXPECT_EQ(pattern.rfind("detector sql:", 0), 0u) << pattern;
  EXPECT_NE(text.find("OR 1=1"), std::string::npos) << text;

  const HttpResponse passed = post_json(kRefuse, ordinary);
  EXPECT_EQ(passed.status, 200);
  EXPECT_EQ(passed.body, ordinary);

  // A key is a parameter name; an entity-encoded tag is seen decoded by the
  // rule that asks for it.
  EXPECT_EQ(post_json(kRefuse, R"({"__proto__": {"admin": true}})").status, 403);
  EXPECT_EQ(post_json(kRefuse, R"j({"bio": "&lt;script&gt;alert(1)"})j").status, 403);
  EXPECT_EQ(post_json(kRefuse, R"({"bio": "&lt;b&gt;bold"})").status, 200);
}

TEST_F(DetectionHttpd, BadJsonIsRefusedOrInspectedAsTheSiteSays) {
  struct Case {
    const char* what;
    std::string body;
  };
  std::string deep(10000, '[');
  deep += std::string(10000, ']');
  std::string big = "[";
  for (int i = 0; i < 700000; ++i) big += "12345678,";
  big += "0]";  // about 6 MB, far over the value limit
  const std::vector<Case> cases = {
      {"malformed", R"({"a": "unterminated)"},
      {"trailing garbage", R"({"a": 1} evilraw)"},
      {"nested 10,000 deep", deep},
      {"6 MB array", big},
  };
  const size_t children = server_->child_pids().size();
  for (const Case& c : cases) {
    EXPECT_EQ(post_json(kRefuse, c.body).status, 403) << c.what;
    // Inspected as raw text: refused only when the text itself matches.
    const bool has_marker = c.body.find("evilraw") != std::string::npos;
    const HttpResponse inspected = post_json(kInspect, c.body);
    EXPECT_EQ(inspected.status, has_marker ? 403 : 200) << c.what;
    if (!has_marker) {
      EXPECT_EQ(inspected.body.size(), c.body.size()) << c.what;
    }
  }
  EXPECT_EQ(server_->child_pids().size(), children);
  EXPECT_EQ(server_->error_log().find("child pid"), std::string::npos) << server_->error_log();
}

TEST_F(DetectionHttpd, SitesWithoutJsonReadingSeeTheRawBodyAsBefore) {
  // Not read as JSON: a key is no parameter name, the text is inspected whole.
  EXPECT_EQ(post_json(kRaw, R"({"__proto__": 1})").status, 403);  // the raw-text rule on the name
  EXPECT_EQ(post_json(kRaw, R"({"a": "evilraw"})").status, 403);
  const std::string deep(5000, '[');
  EXPECT_EQ(post_json(kRaw, deep).status, 200);
}

TEST_F(DetectionHttpd, DetectorsSeeFormValuesAsTheApplicationReadsThem) {
  // Decoded as a whole first, this body would split at the encoded '&'
  // into "x' " and "& 1=1-- ", neither of them SQL.
  const std::string body = "a=1&q=x%27%20%26%26%201%3D1--%20&b=2";
  const auto post = [&](const char* host) {
    return http_request(server_->port(), "POST", "/echo",
                        {{"Host", host}, {"Content-Type", "application/x-www-form-urlencoded"}}, body);
  };
  EXPECT_EQ(post(kRaw).status, 403);
  const HttpResponse ordinary = http_request(server_->port(), "POST", "/echo",
                                             {{"Host", kRaw}, {"Content-Type", "application/x-www-form-urlencoded"}},
                                             "name=Tom+%26+Jerry&note=rock+%27n%27+roll");
  EXPECT_EQ(ordinary.status, 200);
  EXPECT_EQ(ordinary.body, "name=Tom+%26+Jerry&note=rock+%27n%27+roll");
}

TEST_F(DetectionHttpd, MethodRuleRefusesTrace) {
  const HttpResponse trace = http_request(server_->port(), "TRACE", "/", {{"Host", kRefuse}});
  EXPECT_EQ(trace.status, 403) << trace.raw.substr(0, 300);
  // Other sites' TRACE rules are their own; the rule is evaluated once.
  EXPECT_EQ(http_request(server_->port(), "GET", "/index.html", {{"Host", kRefuse}}).status, 200);
}

}  // namespace
}  // namespace bw::test
