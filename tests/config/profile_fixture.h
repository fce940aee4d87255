// Profile files for tests, described with plain values instead of the
// model's owning C records. Any test suite can write the global and site
// profiles it needs:
//
//   bw::test::TestRule xss;
//   xss.category = "XSS";
//   xss.searches = {{"<script", TEXT_PARAMETERS}};
//   bw::test::TestSite site;
//   site.display_name = "shop";
//   site.request_rules = {xss};
//   bw::test::write_test_site(get_smf_path("shop.example"), site);
//
// An empty string is written as an absent (null) string, as the profile
// compiler does.
#pragma once

#include <string>
#include <vector>

#include "engine/config/config_model.h"

namespace bw::test {

struct TestSearch {
  std::string pattern;
  int location_id = TEXT_PARAMETERS;
  std::string location_name;
  int inverse = 0;
  int detector = DETECTOR_NONE;            // with a detector, leave pattern empty
  std::vector<unsigned char> transforms{};  // bw::detection::Transform codes
};

struct TestRule {
  e_action_t action = E_deny;
  DWORD sec_action = SEC_ACTION_LOG;
  unsigned int pause_elapse = 0;  // ms
  std::string program;
  std::string category;
  std::string subcategory;
  unsigned int category_id = 0;
  int group_id = 0;
  unsigned int severity = 0;
  e_operator_t op = E_any;
  std::vector<TestSearch> searches;
};

struct TestMask {
  e_mask_t type = SM_ACTION_ADD;
  std::string header;
  std::string value;
};

struct TestSite {
  DWORD flags = 0;
  std::string id;
  std::string display_name;
  int byte_low = 0;
  int byte_high = 255;
  unsigned int http_status = 403;
  std::string custom_error_page;
  std::string admin_email;
  int max_request_size = 1 << 20;
  int max_response_size = 0;
  int syslog_facility = 0;
  int syslog_severity = 0;
  DWORD syslog_ip = 0;
  int request_count = 50;
  int page_interval = 1;     // seconds
  int blocked_time = 10;     // minutes
  int json_body = JSON_BODY_RAW;
  int json_max_depth = 0;
  int json_max_values = 0;
  std::vector<TestRule> request_rules;
  std::vector<TestRule> response_rules;
  std::vector<TestMask> masks;
};

struct SiteListEntry {
  std::string site_id;
  int use_default = 0;
};

struct TestGlobals {
  int use_x_forwarded_for = 0;
  int performance_statistics_enabled = 0;
  int on = 1;
  std::vector<SiteListEntry> sites;
};

// Write through the project's profile writer; 0 or -1 (message in *error).
int write_test_site(const std::string& path, const TestSite& site, std::string* error = nullptr);
int write_test_globals(const std::string& path, const TestGlobals& global, std::string* error = nullptr);

}  // namespace bw::test
