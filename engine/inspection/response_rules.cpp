// The response rule loop: request rule evaluation's counterpart for the
// response phase. No whitelist and no request-flood protection here; rules
// without category or subcategory are reported as "Globals".
#include <cstring>

#include "engine/core/globals.h"
#include "engine/inspection/response_filter.h"
#include "engine/inspection/rule_loop.h"
#include "engine/logging/event_record.h"
#include "engine/logging/reference_id.h"

namespace {

// Response rules without category or subcategory are reported as "Globals".
constexpr bw::inspection::RuleLoopTexts kResponseTexts{"Globals", "Globals"};

int decide_response_rule(request_rec* r, sec_t* sec, void*) { return response_check_one_rule(r, sec); }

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
  return bw::inspection::run_rule_list(r, sec, site->response_rules, site->response_num, kResponseTexts,
                                       decide_response_rule, nullptr);
}

extern "C" int response_check_one_rule(request_rec* r, sec_t* sec) {
  return bw::inspection::check_rule_searches(r, sec, response_check_one_search);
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
