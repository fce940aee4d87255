/*
 * Helpers the compiler tests use to compare a compiled site record with the record the engine's
 * loader rebuilds from the written profile, and to build small rules XML files as text.
 * expect_same_site checks the scalar fields, the allowed-byte table and the server masks itself,
 * then hands both rule tables to expect_same_rules, which walks each rule and its searches. Every
 * string comparison goes through str, so a null pointer on either side prints as "<null>" instead
 * of being passed to the string constructor.
 */
#include "compiler_test_support.h"

namespace bw::compiler_test {
namespace {

// Turns null into a visible marker so EXPECT_EQ can compare two possibly null C strings and print
// both of them.
std::string str(const char* s) { return s != nullptr ? s : "<null>"; }

void expect_same_rules(const srule_t* e, size_t en, const srule_t* a, size_t an, const std::string& what) {
  // ASSERT leaves this helper at a count mismatch, because the loop below indexes both arrays up
  // to the expected count and would read past the shorter one.
  ASSERT_EQ(en, an) << what << ": rule count";
  for (size_t i = 0; i < en; ++i) {
    std::string w = what + " rule " + std::to_string(i);
    EXPECT_EQ(str(e[i].category), str(a[i].category)) << w;
    EXPECT_EQ(str(e[i].subcategory), str(a[i].subcategory)) << w;
    EXPECT_EQ(str(e[i].program_to_exec), str(a[i].program_to_exec)) << w;
    EXPECT_EQ(e[i].sec_action, a[i].sec_action) << w;
    EXPECT_EQ(e[i].rule_id, a[i].rule_id) << w;
    EXPECT_EQ(e[i].operator_, a[i].operator_) << w;
    EXPECT_EQ(e[i].category_id, a[i].category_id) << w;
    EXPECT_EQ(e[i].group_id, a[i].group_id) << w;
    EXPECT_EQ(e[i].action, a[i].action) << w;
    EXPECT_EQ(e[i].pause_elapse, a[i].pause_elapse) << w;
    EXPECT_EQ(e[i].severity, a[i].severity) << w;
    // The search counts are asserted for the same reason: the inner loop indexes both searches
    // arrays up to the expected count.
    ASSERT_EQ(e[i].searches_num, a[i].searches_num) << w;
    for (size_t j = 0; j < e[i].searches_num; ++j) {
      const ssearch_t& es = e[i].searches[j];
      const ssearch_t& as = a[i].searches[j];
      std::string ws = w + " search " + std::to_string(j);
      EXPECT_EQ(str(es.pattern), str(as.pattern)) << ws;
      EXPECT_EQ(es.inverse, as.inverse) << ws;
      ASSERT_EQ(es.location_num, as.location_num) << ws;
      // Only the first location of each search is compared, after the location counts have been
      // asserted equal.
      EXPECT_EQ(es.location[0].location_id, as.location[0].location_id) << ws;
      EXPECT_EQ(str(es.location[0].location_name), str(as.location[0].location_name)) << ws;
    }
  }
}

}  // namespace

void expect_same_site(const ssite_t& e, const ssite_t& a, const std::string& what) {
  EXPECT_EQ(str(e.id), str(a.id)) << what;
  EXPECT_EQ(str(e.display_name), str(a.display_name)) << what;
  EXPECT_EQ(e.flags, a.flags) << what;
  EXPECT_EQ(e.forced_range.byte_range_low, a.forced_range.byte_range_low) << what;
  EXPECT_EQ(e.forced_range.byte_range_high, a.forced_range.byte_range_high) << what;
  // The allowed-byte table is compared as raw memory over its whole declared size.
  EXPECT_EQ(0, std::memcmp(e.bytes, a.bytes, sizeof e.bytes)) << what << ": allowed-byte table";
  EXPECT_EQ(e.http_status, a.http_status) << what;
  EXPECT_EQ(str(e.custom_error_page), str(a.custom_error_page)) << what;
  EXPECT_EQ(str(e.admin_email), str(a.admin_email)) << what;
  EXPECT_EQ(e.max_request_size, a.max_request_size) << what;
  EXPECT_EQ(e.max_response_size, a.max_response_size) << what;
  EXPECT_EQ(e.syslog.facility, a.syslog.facility) << what;
  EXPECT_EQ(e.syslog.severity, a.syslog.severity) << what;
  EXPECT_EQ(e.syslog.ip, a.syslog.ip) << what;
  EXPECT_EQ(e.session_protection.request_count, a.session_protection.request_count) << what;
  EXPECT_EQ(e.session_protection.page_interval, a.session_protection.page_interval) << what;
  EXPECT_EQ(e.session_protection.blocked_time, a.session_protection.blocked_time) << what;
  // The label grows with "request" or "response", then the rule index, then the search index, so a
  // failure names the exact element that differs.
  expect_same_rules(e.request_rules, e.request_num, a.request_rules, a.request_num, what + " request");
  expect_same_rules(e.response_rules, e.response_num, a.response_rules, a.response_num, what + " response");
  ASSERT_EQ(e.server_mask_num, a.server_mask_num) << what;
  for (size_t i = 0; i < e.server_mask_num; ++i) {
    EXPECT_EQ(e.server_mask[i].type, a.server_mask[i].type) << what << " mask " << i;
    EXPECT_EQ(str(e.server_mask[i].header), str(a.server_mask[i].header)) << what << " mask " << i;
    EXPECT_EQ(str(e.server_mask[i].value), str(a.server_mask[i].value)) << what << " mask " << i;
  }
}

std::string rules_xml(const std::string& request_rules, const std::string& rest) {
  // Wraps the given request-rule elements in request_rules inside the root element. rest is placed
  // after that block, which is where callers put response rules or server-mask actions.
  return "<velmont_rules>\n\t<request_rules>\n" + request_rules + "\t</request_rules>\n" + rest + "</velmont_rules>";
}

std::string request_rule(const std::string& keyword, const std::string& locations, const std::string& head) {
  // Every rule built here carries rule_id 7 and action deny, with head placed between them for
  // category, subcategory or severity. Error messages the tests look for therefore say
  // "request_rule 7".
  return "\t\t<request_rule>\n\t\t\t<rule_id>7</rule_id>\n" + head + "\t\t\t<action>deny</action>\n" +
         "\t\t\t<primary_search>\n\t\t\t\t<keyword>" + keyword + "</keyword>\n\t\t\t\t<locations>" + locations +
         "</locations>\n\t\t\t</primary_search>\n\t\t</request_rule>\n";
}

}  // namespace bw::compiler_test
