// Which requests the hooks leave alone, and the POST size decision.
#include "engine/core/request_gate.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace bw::core;

// is_exempt_uri takes the URI, the GUI prefix and the service path, and matches either as a
// case-blind prefix.
TEST(RequestGate, ExemptUris) {
  struct Case {
    const char* uri;
    const char* gui;
    bool exempt;
  } cases[] = {
      {"/Brakewell/pages/login.html", "/Brakewell", true},
      {"/brakewell", "/Brakewell", true},              // case ignored
      {"/Brakewell.cgi", "/Brakewell", true},          // under both prefixes
      {"/BRAKEWELL.CGI?op=x", "/admin", true},         // the service, whatever the gui prefix
      {"/Brakewel", "/Brakewell", false},              // shorter than the prefix
      {"/index.html", "/Brakewell", false},
      {"/x/Brakewell", "/Brakewell", false},           // only a prefix counts
      {"/ADMIN/users", "/admin", true},
      {"/Brakewell/x", "/admin", false},               // a moved gui prefix no longer covers the default
      {nullptr, "/Brakewell", false},
  };
  // The streamed URI and prefix name the failing case.
  for (const Case& c : cases) {
    EXPECT_EQ(c.exempt, is_exempt_uri(c.uri, c.gui, "/Brakewell.cgi")) << (c.uri ? c.uri : "(null)") << " " << c.gui;
  }
}

// The status path is fixed and not taken from the GUI prefix. It is matched as a case-blind
// prefix, so a longer path still counts, but only at the start.
TEST(RequestGate, ModuleStatusUri) {
  EXPECT_TRUE(is_module_status_uri("/Brakewell/module_status"));
  EXPECT_TRUE(is_module_status_uri("/bRAKEWELL/MODULE_STATUS"));
  EXPECT_TRUE(is_module_status_uri("/Brakewell/module_status/extra"));
  EXPECT_FALSE(is_module_status_uri("/Brakewell/module_stat"));
  EXPECT_FALSE(is_module_status_uri("/x/Brakewell/module_status"));
  EXPECT_FALSE(is_module_status_uri(nullptr));
}

// Four markers count only at the very start and in lowercase; a bare "gone" without ':' does not
// count.
TEST(RequestGate, RewrittenFileNames) {
  for (const char* name : {"redirect:/elsewhere", "gone:", "passthrough:/app/x", "forbidden:/x"}) {
    EXPECT_TRUE(is_rewritten_filename(name)) << name;
  }
  for (const char* name : {"Redirect:/elsewhere", "/var/www/redirect:x", "", "gone", "/var/www/index.php"}) {
    EXPECT_FALSE(is_rewritten_filename(name)) << name;
  }
  EXPECT_FALSE(is_rewritten_filename(nullptr));
}

// Parsing follows strtol in base 10: leading blanks and a sign are taken, trailing text is
// ignored, no digits gives 0, and overflow clamps to LONG_MAX.
TEST(RequestGate, ContentLengthAndLimit) {
  struct Case {
    const char* value;
    long parsed;
  } cases[] = {
      {"1000", 1000},  {"  42", 42},     {"42abc", 42},  {"abc", 0},
      {"-5", -5},      {"+7", 7},        {"", 0},        {"99999999999999999999999", LONG_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(c.parsed, parse_content_length(c.value)) << c.value;

  // The limit is inclusive: a length equal to it passes.
  EXPECT_FALSE(exceeds_request_limit("1000", 1000));
  EXPECT_TRUE(exceeds_request_limit("1001", 1000));
  EXPECT_TRUE(exceeds_request_limit("1", 0));      // 0 is no "unlimited": every positive length is refused
  EXPECT_FALSE(exceeds_request_limit("0", 0));
  // The clamped LONG_MAX is compared against the limit without narrowing, so it cannot wrap to a
  // small value.
  EXPECT_TRUE(exceeds_request_limit("99999999999999999999999", 2147483647));  // no wrap-around
  // A negative length never exceeds a positive limit.
  EXPECT_FALSE(exceeds_request_limit("-5", 10));
}

// "multipart/form-data" is searched anywhere in the value, with case kept, so it matches even
// inside a parameter.
TEST(RequestGate, MultipartContentType) {
  EXPECT_TRUE(is_multipart_form("multipart/form-data; boundary=----x"));
  EXPECT_TRUE(is_multipart_form("text/x; a=multipart/form-data"));
  EXPECT_FALSE(is_multipart_form("Multipart/Form-Data; boundary=x"));  // compared as written
  EXPECT_FALSE(is_multipart_form("application/x-www-form-urlencoded"));
  EXPECT_FALSE(is_multipart_form(nullptr));
}

}  // namespace
