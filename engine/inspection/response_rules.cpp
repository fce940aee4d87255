// The response rule loop: request rule evaluation's counterpart for the
// response phase. No whitelist and no request-flood protection here; rules
// without category or subcategory are reported as "Globals".
#include <cstring>

#include "engine/core/globals.h"
#include "engine/inspection/response_filter.h"
#include "engine/logging/event_record.h"
#include "engine/logging/reference_id.h"

namespace {

constexpr char kNoCategory[] = "Globals";

const char* category_of(const srule_t& rule) { return rule.category ? rule.category : kNoCategory; }

void take_rule(size_t i, const srule_t& rule, sec_t* sec) {
  rule_index = static_cast<int>(i);
  sec->rule = &rule;
  rule_category = category_of(rule);
  sqlite_log_event_t& ev = event_log->event;
  ev.category = rule_category;
  ev.subcategory = rule.subcategory ? rule.subcategory : kNoCategory;
  ev.severity = static_cast<int32_t>(rule.severity);
  logfilter = (rule.sec_action & SEC_ACTION_LOG) ? 1 : 0;
}

}  // namespace

extern "C" int filter_response(char* response_data, const char* status, ssites_t* site_list, char* host1,
                               request_rec* r) {
  bw::inspection::deny_from_rule_loop = false;
  if (site_list == nullptr || site_list->sites == nullptr) return FILTER_NONE;
  sec_t sec{};
  sec.site = &site_list->sites[velmont_site_index];
  sec.host = host1;
  sec.status = status;
  sec.response_data = response_data;
  return response_check_all_rules(r, &sec);
}

extern "C" int response_check_all_rules(request_rec* r, sec_t* sec) {
  const ssite_t* site = sec->site;
  if (site->response_num == 0 || site->response_rules == nullptr) return FILTER_NONE;
  const srule_t* rules = site->response_rules;
  const size_t n = site->response_num;
  bool skip_category = false, skip_group = false;
  const char* skip_category_name = nullptr;
  int skip_group_id = 0;

  for (size_t i = 0; i < n; ++i) {
    if (skip_group) {
      while (i < n && rules[i].group_id == skip_group_id) ++i;
      if (i == n) return FILTER_NONE;
      skip_group = false;
    }
    if (skip_category) {
      while (i < n && std::strcmp(category_of(rules[i]), skip_category_name) == 0) ++i;
      if (i == n) return FILTER_NONE;
      skip_category = false;
    }
    const srule_t& rule = rules[i];
    take_rule(i, rule, sec);

    switch (response_check_one_rule(r, sec)) {
      case FILTER_DENY:
        filterstatus = site->http_status;
        bw::inspection::deny_from_rule_loop = true;
        return FILTER_DENY;
      case FILTER_ALLOW:
        return FILTER_ALLOW;
      case FILTER_SKIP:
        if (rule.action == E_skip_category) {
          skip_category_name = rule_category;
          write_skip_to_log(host_tolog);
          skip_category = true;
        } else if (rule.action == E_skip_group) {
          skip_group_id = rule.group_id;
          skip_group = true;
        }
        break;
      default:
        break;
    }
  }
  return FILTER_NONE;
}

extern "C" int response_check_one_rule(request_rec* r, sec_t* sec) {
  const srule_t* rule = sec->rule;
  for (size_t i = 0; i < rule->searches_num && rule->searches; ++i) {
    sec->search = &rule->searches[i];
    if (!sec->search->compiled_ok) return FILTER_NONE;
    const int v = response_check_one_search(r, sec);
    if (v == FILTER_ALL_MISS) return FILTER_NONE;
    if (v != FILTER_NONE) return v;
  }
  return FILTER_NONE;
}

extern "C" int response_check_one_search(request_rec* r, sec_t* sec) {
  const ssearch_t* search = sec->search;
  for (size_t i = 0; i < search->location_num && search->location; ++i) {
    sec->location = &search->location[i];
    const int v = response_check_one_location(r, sec);
    if (v != FILTER_NONE) return v;
  }
  return FILTER_NONE;
}

// A location without a text for this response is not available: no decision
// under either operator.
extern "C" int response_check_one_location(request_rec* r, sec_t* sec) {
  const location_t* location = sec->location;
  switch (location->location_id) {
    case TEXT_RESPONSE_HEADERS:
      return check_sec(get_all_headers(r, 1), sec);
    case TEXT_FIRST_RESPONSE_LINE:
      return sec->status ? check_sec(sec->status, sec) : FILTER_NONE;
    case TEXT_RESPONSE_HEADER_VALUE: {
      if (location->location_name == nullptr) return FILTER_NONE;
      // An absent header, or a name pattern that does not compile, is
      // matched as the empty text.
      const char* value = get_one_header(r, location->location_name, 1);
      return check_sec(value ? value : "", sec);
    }
    case TEXT_RESPONSE_HTML:
      return sec->response_data ? check_sec(sec->response_data, sec) : FILTER_NONE;
    default:  // the XML locations and unknown ids
      return FILTER_NONE;
  }
}
