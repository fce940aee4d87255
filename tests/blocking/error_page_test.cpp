// Error-page expansion, legal statuses and the verdict plan.
#include "engine/blocking/error_page.h"

#include <apr_general.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/inspection/rule_eval.h"

namespace {

using namespace bw::blocking;

// check_legal_status is expected to return any status on the accepted list unchanged. Every other
// value, negative or above 599 included, is expected to map to 600.
TEST(LegalStatus, Table) {
  for (int s : {0, 200, 201, 202, 203, 204, 206, 300, 301, 302, 304, 400, 401, 405, 408, 410, 412, 413, 414, 415,
                500, 503, 506})
    EXPECT_EQ(check_legal_status(s), s) << s;
  for (int s : {-1, 100, 205, 299, 303, 307, 409, 411, 416, 418, 499, 507, 600, 999})
    EXPECT_EQ(check_legal_status(s), 600) << s;
}

// Each test gets a fresh APR pool, created in SetUp and destroyed in TearDown, so strings the
// expansion allocates live only for that test. apr_initialize runs once per suite, before any pool
// exists.
class ErrorPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apr_initialize(); }
  void SetUp() override { apr_pool_create(&pool_, nullptr); }
  void TearDown() override { apr_pool_destroy(pool_); }
  // The reference ID and date are fixed, so expected pages are exact; only the host and
  // administrator address vary per call, and the address is empty unless given.
  std::string expand(const char* tmpl, const char* host = "www.example.test", const char* email = "") {
    PageFields f;
    f.ref_id = "0123-4567-89ab-cdef";
    f.date = "05-Mar-2026 09:07AM";
    f.host = host;
    f.admin_email = email;
    return expand_template(pool_, tmpl, f);
  }
  apr_pool_t* pool_ = nullptr;
};

TEST_F(ErrorPage, Markers) {
  // Pairs of template and expected page. A known marker is replaced. An unknown marker loses only
  // its leading "<": "A<%FOO%>B" gives "A%FOO%>B". An unterminated marker is treated the same way.
  // printf-like sequences pass through untouched.
  const std::pair<const char*, const char*> cases[] = {
      {"plain page", "plain page"},
      {"<p><%RID%></p><i><%RID%></i>", "<p>0123-4567-89ab-cdef</p><i>0123-4567-89ab-cdef</i>"},
      {"on <%DATE_TIME%>", "on 05-Mar-2026 09:07AM"},
      {"host <%IP%>", "host www.example.test"},
      {"A<%FOO%>B", "A%FOO%>B"},
      {"<%<%RID%>", "%0123-4567-89ab-cdef"},
      {"100% and %s and %n", "100% and %s and %n"},
      {"mail:<%EMAIL%>.", "mail:."},  // no administrator address: nothing
      {"<%RID", "%RID"},
      {"", ""},
  };
  for (const auto& [tmpl, want] : cases) EXPECT_EQ(expand(tmpl), want) << tmpl;
}

TEST_F(ErrorPage, HostIsEscaped) {
  // Where the host appears as page text, it is HTML-escaped, covering quotes and apostrophes as
  // well as angle brackets and ampersands. Inside the mail link it is percent-encoded instead, so
  // no raw "<script>" survives in either place.
  EXPECT_EQ(expand("<%IP%>", "<script>alert('x')</script>&\""),
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;");
  const std::string page = expand("<%EMAIL%>", "a\"><script>", "admin@example.test");
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_NE(page.find("Host:a%22%3E%3Cscript%3E"), std::string::npos) << page;
}

TEST_F(ErrorPage, MailLink) {
  EXPECT_EQ(expand("<%EMAIL%>", "h.test", "admin@example.test"),
            "<p style=\"position: relative; text-align: center;\"> \tTo send this information immediately, via "
            "email please <a href=\"mailto:admin@example.test?subject=Reference ID:0123-4567-89ab-cdef&body="
            "Additinal Information %0AReference ID:0123-4567-89ab-cdef\n %0AHost:h.test\n %0ADate:05-Mar-2026 "
            "09:07AM\">click here</a></p>");
  const std::string long_mail(5000, 'm');
  // A 5000-character address cannot fit, so the link is expected to be cut to kMaxMailLink bytes.
  // The extra byte is the "|" after the marker, which shows that the text following the marker is
  // still emitted.
  EXPECT_EQ(expand("<%EMAIL%>|", "h", long_mail.c_str()).size(), kMaxMailLink + 1);
}

TEST(PageDate, Format) {
  // TZ is set to UTC and tzset is called so that local-time formatting gives the same text on any
  // host.
  setenv("TZ", "UTC", 1);
  tzset();
  char date[32];
  format_page_date(1772701620, date, sizeof date);  // 2026-03-05 09:07 UTC
  EXPECT_STREQ(date, "05-Mar-2026 09:07AM");
}

TEST(VerdictPlan, Table) {
  struct Case {
    int rc;
    bool test_mode, redirect;
    Outcome outcome;
    const char* policy;
    const char* block_msg;
  };
  // Rows of return code, test mode and redirect flag, with the expected outcome, policy and block
  // message. Test mode turns even a deny into a declined "Monitoring" verdict. The redirect flag
  // only changes a deny. FILTER_NONE declines with a null policy.
  const Case cases[] = {
      {FILTER_DENY, false, false, Outcome::kErrorPage, "Deny", "blocked"},
      {FILTER_DENY, false, true, Outcome::kRedirect, "Redirect", "blocked"},
      {FILTER_DENY, true, true, Outcome::kDeclined, "Monitoring", "Monitoring"},
      {FILTER_ALLOW, false, false, Outcome::kDeclined, "Allow", "allowed"},
      {FILTER_ALLOW, true, false, Outcome::kDeclined, "Monitoring", "Monitoring"},
      {FILTER_NONE, false, false, Outcome::kDeclined, nullptr, "blocked"},
  };
  for (const auto& c : cases) {
    const VerdictPlan p = plan_verdict(c.rc, c.test_mode, c.redirect);
    EXPECT_EQ(p.outcome, c.outcome) << c.rc << c.test_mode << c.redirect;
    EXPECT_STREQ(p.policy, c.policy);
    EXPECT_STREQ(p.block_msg, c.block_msg);
  }
}

}  // namespace
