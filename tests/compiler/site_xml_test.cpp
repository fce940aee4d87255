// site.xml to site settings, in the layout the site converter writes
// (values with a trailing blank, blank-indented lines).
#include <gtest/gtest.h>
#include <syslog.h>

#include <climits>

#include "compiler_test_support.h"
#include "tools/bwcompile/site_xml.h"

namespace bw::compiler_test {
namespace {

using namespace bw::compiler;

// Checks that read_site_xml turns a site.xml document into SiteSettings: each field on its own,
// each switch and choice, and the error messages for bad values. SiteXml holds one string per
// editable element, and its defaults form a valid document whose values carry trailing blanks, as
// the converter writes them. text() splices those strings into a fixed XML layout. read() writes
// the text to a temporary directory and parses it, keeping the settings, diagnostics and path
// together. Each table-driven test starts from a fresh default SiteXml, edits it through a
// function pointer, reads it and checks the result.
struct SiteXml {
  std::string display_name = "shop.test ";
  std::string operation_mode = "protection";
  std::string check_url_encoding = "true";
  std::string check_response = "true";
  std::string snip = "false";
  std::string sqlite_log = "true";
  std::string syslog = "true ";
  std::string facility = "LOG_LOCAL3 ";
  std::string level = "LOG_WARNING";
  std::string request_size = "2048 ";
  std::string request_action = "block ";
  std::string range_enabled = "true";
  std::string low = "32 ";
  std::string high = "126 ";
  std::string session = "true";
  std::string type = "http_status_and_custom_error_page ";
  std::string status = "406 ";
  std::string redirect_url = "";
  std::string page = "/var/www/blocked.html ";
  std::string email = "admin@shop.test ";
  // Spliced in just before </site> as written; left empty, the document has no json_body element
  // at all, which reads as raw text with depth 0.
  std::string json_body;  // the whole element, or none

  // Plain concatenation with no escaping, so a value such as "<b>" becomes markup and makes the
  // whole document invalid XML, which one error case relies on. Elements without a field are
  // fixed: big_response size 0 with action pass gives max_response_size 0, and the session counts
  // 20, 5 and 3 are the values the first test expects.
  std::string text() const {
    return "<site> \n\t<version>1.0</version>\n\t<display_name>" + display_name +
           "</display_name>\n        <description></description>\n\t<operation_mode>" + operation_mode +
           "</operation_mode>\n\t<check_url_encoding>" + check_url_encoding +
           "</check_url_encoding>\n\t<cookie_tampering>false</cookie_tampering>\n\t<check_response>" +
           check_response + "</check_response>\n\t<snip_sensitive_data>" + snip +
           "</snip_sensitive_data>\n\t<no_http_processor_errors>false</no_http_processor_errors>\n"
           "\t<cookie_tampering_check_ip>false</cookie_tampering_check_ip>\n\t<sqlite_log>" + sqlite_log +
           "</sqlite_log>\n\t<syslog>\n\t\t<enabled>" + syslog + "</enabled>\n\t\t<facility>" + facility +
           "</facility>\n                <level>" + level +
           "</level>\n                <use_pid>false</use_pid>\n\t</syslog>\n\t<big_request>\n\t\t<size>" +
           request_size + "</size>\n\t\t<action>" + request_action +
           "</action>\n\t</big_request>\n\t<big_response>\n\t\t<size>0 </size>\n\t\t<action>pass </action>\n"
           "\t</big_response>\n\t<byte_range>\n\t\t<enabled>" + range_enabled + "</enabled>\n\t\t<low>" + low +
           "</low>\n\t\t<high>" + high + "</high>\n\t</byte_range>\n\t<session_protection>\n\t\t<enabled>" +
           session + "</enabled>\n\t\t<request_count>20 </request_count>\n\t\t<page_interval>5 </page_interval>\n"
           "\t\t<blocked_time>3 </blocked_time>\n\t</session_protection>\n\t<error_handling>\n\t\t<type>" + type +
           "</type>\n\t\t<http_status>" + status + "</http_status>\n\t\t<redirect_url>" + redirect_url +
           "</redirect_url>\n\t\t<custom_error_page>" + page + "</custom_error_page>\n\t\t<error_page_email>" +
           email + "</error_page_email>\n\t</error_handling>\n" + json_body + "</site>\n";
  }
};

// Keeps the path next to the diagnostics so that error checks can require each message to begin
// with it.
struct Read {
  SiteSettings settings;
  Diagnostics diag;
  std::string path;
};

// Overwrites site.xml in the same directory on every call, so one TempDir serves a whole case
// table.
Read read(const TempDir& dir, const SiteXml& xml) {
  Read r;
  r.path = dir.write("site.xml", xml.text());
  // The site id is always shop.test, which is also what an empty display_name falls back to.
  r.settings = read_site_xml(r.path, "shop.test", r.diag);
  return r;
}

// With the defaults only, the read must give no errors and no warnings, and every value must
// arrive without its trailing blank.
TEST(SiteXml, EveryFieldReachesTheSettings) {
  TempDir dir;
  Read r = read(dir, SiteXml{});
  ASSERT_TRUE(r.diag.ok()) << ::testing::PrintToString(r.diag.errors());
  EXPECT_TRUE(r.diag.warnings().empty()) << ::testing::PrintToString(r.diag.warnings());
  const SiteSettings& s = r.settings;
  EXPECT_EQ(s.id, "shop.test");
  EXPECT_EQ(s.display_name, "shop.test") << "trailing blank dropped";
  // Besides the four named bits, the word carries one more bit, written as a raw constant; the
  // switches-off case shows that it clears along with the other switches.
  EXPECT_EQ(s.flags, SITE_CHECK_URL_ENCODING | SITE_CHECK_RESPONSE | SITE_SYSLOG | SITE_SESSION_PROTECTION | 0x20000000u);
  EXPECT_EQ(s.syslog_facility, LOG_LOCAL3);
  EXPECT_EQ(s.syslog_severity, LOG_WARNING);
  // Action block keeps the size as given; action pass turns it into INT_MAX instead (see the
  // big-requests case).
  EXPECT_EQ(s.max_request_size, 2048);
  EXPECT_EQ(s.max_response_size, 0);
  // These bounds hold only while byte_range is enabled; with it disabled they become 0 and 255.
  EXPECT_EQ(s.byte_low, 32);
  EXPECT_EQ(s.byte_high, 126);
  EXPECT_EQ(s.request_count, 20);
  EXPECT_EQ(s.page_interval, 5);
  EXPECT_EQ(s.blocked_time, 3);
  // "406 " with its trailing blank still parses as a decimal number inside 100..599.
  EXPECT_EQ(s.http_status, 406u);
  EXPECT_EQ(s.custom_error_page, "/var/www/blocked.html");
  EXPECT_EQ(s.admin_email, "admin@shop.test");
  // operation_mode protection is not use_default, so the site keeps its own settings.
  EXPECT_FALSE(s.use_default);
}

TEST(SiteXml, SwitchesAndChoices) {
  TempDir dir;
  // The lambdas in the table capture nothing, so they convert to these plain function pointers and
  // the table can be a const array.
  struct Case {
    const char* what;
    void (*edit)(SiteXml&);
    void (*check)(const SiteSettings&);
  };
  const Case cases[] = {
      {"monitoring", [](SiteXml& x) { x.operation_mode = "monitoring"; },
       [](const SiteSettings& s) { EXPECT_TRUE(s.flags & SITE_TEST_MODE); }},
      {"disabled", [](SiteXml& x) { x.operation_mode = "disabled"; },
       [](const SiteSettings& s) { EXPECT_TRUE(s.flags & SITE_DISABLED); }},
      {"use_default", [](SiteXml& x) { x.operation_mode = "use_default"; },
       [](const SiteSettings& s) { EXPECT_TRUE(s.use_default); EXPECT_FALSE(s.flags & (SITE_TEST_MODE | SITE_DISABLED)); }},
      {"pci", [](SiteXml& x) { x.snip = "true"; },
       [](const SiteSettings& s) { EXPECT_TRUE(s.flags & SITE_PCI_COMPLIANCE); }},
      {"switches off",
       [](SiteXml& x) { x.check_url_encoding = x.check_response = x.sqlite_log = x.syslog = x.session = "false"; },
       [](const SiteSettings& s) { EXPECT_EQ(s.flags, 0u); }},
      {"range not enforced", [](SiteXml& x) { x.range_enabled = "false"; },
       [](const SiteSettings& s) { EXPECT_EQ(s.byte_low, 0); EXPECT_EQ(s.byte_high, 255); }},
      {"big requests pass", [](SiteXml& x) { x.request_action = "pass"; },
       [](const SiteSettings& s) { EXPECT_EQ(s.max_request_size, INT_MAX); }},
      {"plain status", [](SiteXml& x) { x.type = "http_status"; },
       [](const SiteSettings& s) { EXPECT_EQ(s.custom_error_page, ""); EXPECT_FALSE(s.flags & SITE_REDIRECT_ON_BLOCK); }},
      {"no type", [](SiteXml& x) { x.type = " "; },
       [](const SiteSettings& s) { EXPECT_EQ(s.custom_error_page, ""); }},
      {"redirect", [](SiteXml& x) { x.type = "redirect"; x.redirect_url = "http://127.0.0.1/blocked"; },
       [](const SiteSettings& s) {
         // A redirect sets its flag and stores the URL in custom_error_page, the same field that
         // holds the page path for the custom-page type.
         EXPECT_TRUE(s.flags & SITE_REDIRECT_ON_BLOCK);
         EXPECT_EQ(s.custom_error_page, "http://127.0.0.1/blocked");
       }},
      {"numeric syslog codes", [](SiteXml& x) { x.facility = "8"; x.level = "3"; },
       [](const SiteSettings& s) { EXPECT_EQ(s.syslog_facility, LOG_USER); EXPECT_EQ(s.syslog_severity, LOG_ERR); }},
      {"empty display name", [](SiteXml& x) { x.display_name = ""; },
       [](const SiteSettings& s) { EXPECT_EQ(s.display_name, "shop.test"); }},
      {"no json_body: raw text", [](SiteXml&) {},
       [](const SiteSettings& s) { EXPECT_EQ(s.json_body, JSON_BODY_RAW); EXPECT_EQ(s.json_max_depth, 0); }},
      {"json refused when bad",
       [](SiteXml& x) { x.json_body = "<json_body><parse>true</parse><max_depth>20</max_depth>"
                                      "<max_values>300</max_values></json_body>"; },
       [](const SiteSettings& s) {
         // parse true with no on_error element chooses refuse, and both limits are copied as
         // written.
         EXPECT_EQ(s.json_body, JSON_BODY_REFUSE);
         EXPECT_EQ(s.json_max_depth, 20);
         EXPECT_EQ(s.json_max_values, 300);
       }},
      {"json inspected when bad",
       [](SiteXml& x) { x.json_body = "<json_body><parse>true</parse><on_error>inspect</on_error></json_body>"; },
       [](const SiteSettings& s) { EXPECT_EQ(s.json_body, JSON_BODY_INSPECT); }},
      {"json not parsed", [](SiteXml& x) { x.json_body = "<json_body><parse>false</parse></json_body>"; },
       [](const SiteSettings& s) { EXPECT_EQ(s.json_body, JSON_BODY_RAW); }},
  };
  // A fresh SiteXml per case means edits never carry over; e.g. the redirect case's URL is gone by
  // the next case.
  for (const Case& c : cases) {
    SiteXml xml;
    c.edit(xml);
    Read r = read(dir, xml);
    // The case name is added by hand here because SCOPED_TRACE is not yet active on this line.
    ASSERT_TRUE(r.diag.ok()) << c.what << ": " << ::testing::PrintToString(r.diag.errors());
    // Covers the failures raised inside check(), whose lambdas cannot name their case themselves.
    SCOPED_TRACE(c.what);
    c.check(r.settings);
  }
}

// Each case breaks a single value and expects the read to fail with a message that starts with the
// file path and contains the element path and the reason.
TEST(SiteXml, ErrorsNameFileAndField) {
  TempDir dir;
  struct Case {
    void (*edit)(SiteXml&);
    const char* message;
  };
  // Messages are matched as substrings, so only the leading part of a longer reason is fixed; an
  // empty operation_mode gets the same message as an unknown one.
  const Case cases[] = {
      {[](SiteXml& x) { x.operation_mode = "paranoid"; }, "operation_mode: expected protection"},
      {[](SiteXml& x) { x.operation_mode = ""; }, "operation_mode: expected protection"},
      {[](SiteXml& x) { x.status = "99"; }, "error_handling/http_status: 99 is out of range 100..599"},
      {[](SiteXml& x) { x.status = "forbidden"; }, "error_handling/http_status: expected a decimal number"},
      {[](SiteXml& x) { x.type = "redirect"; }, "error_handling/redirect_url: empty"},
      {[](SiteXml& x) { x.type = "page"; }, "error_handling/type: expected http_status"},
      {[](SiteXml& x) { x.facility = "LOG_NOWHERE"; }, "syslog/facility: unknown syslog facility 'LOG_NOWHERE'"},
      {[](SiteXml& x) { x.level = "LOG_LOUD"; }, "syslog/level: unknown syslog level 'LOG_LOUD'"},
      {[](SiteXml& x) { x.high = "256"; }, "byte_range/high: 256 is out of range 0..255"},
      {[](SiteXml& x) { x.request_size = "-1"; }, "big_request/size: -1 is out of range"},
      {[](SiteXml& x) { x.request_action = "drop"; }, "big_request/action: expected block or pass"},
      {[](SiteXml& x) { x.syslog = "maybe"; }, "syslog/enabled: expected true or false"},
      {[](SiteXml& x) { x.display_name = "<b>"; }, "invalid XML"},
      {[](SiteXml& x) { x.json_body = "<json_body><parse>true</parse><on_error>drop</on_error></json_body>"; },
       "json_body/on_error: expected refuse or inspect"},
      {[](SiteXml& x) { x.json_body = "<json_body><max_depth>5000</max_depth></json_body>"; },
       "json_body/max_depth: 5000 is out of range"},
  };
  for (const Case& c : cases) {
    SiteXml xml;
    c.edit(xml);
    Read r = read(dir, xml);
    // ASSERT ends the test at the first case that reads cleanly, since errors()[0] below would
    // otherwise index an empty list.
    ASSERT_FALSE(r.diag.ok()) << c.message;
    std::string all = ::testing::PrintToString(r.diag.errors());
    // rfind with start position 0 is a starts-with test, and only the first error is required to
    // begin with the path, a colon and a blank.
    EXPECT_EQ(r.diag.errors()[0].rfind(r.path + ": ", 0), 0u) << all;
    // All errors are searched, because the expected message need not be the first one.
    EXPECT_NE(all.find(c.message), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace bw::compiler_test
