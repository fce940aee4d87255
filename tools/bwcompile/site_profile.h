// What the compiler makes of the XML before it becomes profile records:
// plain values (SiteSettings from site.xml, RuleSet from the rules XML),
// and the owning site record built from them (SiteProfile), in the exact
// form the profile writer stores and the loader reads back.
#pragma once

#include <string>
#include <vector>

#include "engine/config/config_model.h"

namespace bw::compiler {

struct SearchSpec {
  std::string pattern;        // unescaped keyword; empty only with a detector
  bool inverse = false;
  int location_id = 0;        // e_location_id_t or e_response_location_t
  std::string location_name;  // empty: none
  int detector = DETECTOR_NONE;           // e_detector_t
  std::vector<unsigned char> transforms;  // bw::detection::Transform codes, in order
};

struct RuleSpec {
  std::string category;       // empty: none (logged as "Global")
  std::string subcategory;
  e_action_t action = E_deny;
  DWORD sec_action = 0;       // SEC_ACTION_LOG, SEC_ACTION_PAUSE
  unsigned int pause_elapse = 0;  // ms
  unsigned int category_id = 0;
  int group_id = 0;
  unsigned int severity = 0;
  e_operator_t op = E_any;
  std::vector<SearchSpec> searches;
};

struct MaskSpec {
  e_mask_t type = SM_ACTION_ADD;
  std::string header;
  std::string value;
};

struct RuleSet {
  std::vector<RuleSpec> request;   // request rules, then upload rules
  std::vector<RuleSpec> response;
  std::vector<MaskSpec> masks;
};

struct SiteSettings {
  DWORD flags = 0;
  std::string id;
  std::string display_name;
  int byte_low = 0;
  int byte_high = 255;
  unsigned int http_status = 403;
  std::string custom_error_page;  // page file, or redirect URL with SITE_REDIRECT_ON_BLOCK
  std::string admin_email;
  int max_request_size = 1024000;
  int max_response_size = 0;
  int syslog_facility = 0;
  int syslog_severity = 0;
  int request_count = 0;
  int page_interval = 0;   // seconds
  int blocked_time = 0;    // minutes
  bool use_default = false;  // operation_mode "use_default": served by the default profile
  int json_body = JSON_BODY_RAW;  // e_json_body_t
  int json_max_depth = 0;         // 0: the engine's default
  int json_max_values = 0;        // 0: the engine's default
};

// An ssite_t whose strings and arrays are malloc'd and released with
// free_site, as the loader's are. Patterns are not compiled (compiled_ok 0):
// the writer does not store compiled forms.
class SiteProfile {
 public:
  SiteProfile() = default;
  SiteProfile(const SiteSettings& settings, const RuleSet& rules);
  ~SiteProfile();
  SiteProfile(SiteProfile&& other) noexcept;
  SiteProfile& operator=(SiteProfile&& other) noexcept;
  SiteProfile(const SiteProfile&) = delete;
  SiteProfile& operator=(const SiteProfile&) = delete;

  const ssite_t& site() const { return site_; }

 private:
  ssite_t site_{};
};

}  // namespace bw::compiler
