// Builds the owning site record from plain values, and releases it. The
// loader's free_site is not used: it would bind the engine's late-bound
// regex functions (and their load-time set-up) into a command-line tool
// that never compiles a pattern into the model.
#include "tools/bwcompile/site_profile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>


namespace bw::compiler {
namespace {

// Empty strings are held as null, as the loader holds them.
char* dup(const std::string& s) {
  // strdup failure becomes bad_alloc, so the constructor's catch can release what was already
  // built.
  if (s.empty()) return nullptr;
  char* copy = ::strdup(s.c_str());
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

// calloc leaves every pointer field null, so a record that is only partly filled can still be
// freed field by field. A count of 0 gives a null array, matching a stored count of 0.
template <typename T>
T* zeroed_array(size_t n) {
  if (n == 0) return nullptr;
  void* p = std::calloc(n, sizeof(T));
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<T*>(p);
}

// rule_id is the rule's position within its own list, so request and response rules each start at
// 0; the XML's rule_id is not used. Each search gets exactly one location. Transforms beyond
// SEARCH_TRANSFORMS_MAX are dropped here.
void fill_rule(srule_t& rule, const RuleSpec& spec, size_t position) {
  rule.category = dup(spec.category);
  rule.subcategory = dup(spec.subcategory);
  rule.program_to_exec = nullptr;
  rule.sec_action = spec.sec_action;
  rule.rule_id = static_cast<unsigned int>(position);
  rule.operator_ = spec.op;
  rule.category_id = spec.category_id;
  rule.group_id = spec.group_id;
  rule.action = spec.action;
  rule.pause_elapse = spec.pause_elapse;
  rule.severity = spec.severity;
  rule.searches = zeroed_array<ssearch_t>(spec.searches.size());
  rule.searches_num = spec.searches.size();
  for (size_t j = 0; j < spec.searches.size(); ++j) {
    const SearchSpec& s = spec.searches[j];
    ssearch_t& search = rule.searches[j];
    search.pattern = dup(s.pattern);
    search.inverse = s.inverse ? 1 : 0;
    search.location = zeroed_array<location_t>(1);
    search.location_num = 1;
    search.location[0].location_id = s.location_id;
    search.location[0].location_name = dup(s.location_name);
    search.detector = s.detector;
    search.transform_num = static_cast<unsigned char>(std::min<size_t>(s.transforms.size(), SEARCH_TRANSFORMS_MAX));
    for (size_t k = 0; k < search.transform_num; ++k) search.transforms[k] = s.transforms[k];
  }
}

// The count is stored before the entries are filled. If fill_rule throws midway, the remaining
// entries are still zeroed, and free_rules frees only null pointers for them.
void fill_rules(srule_t** rules, size_t* num, const std::vector<RuleSpec>& specs) {
  *rules = zeroed_array<srule_t>(specs.size());
  *num = specs.size();
  for (size_t i = 0; i < specs.size(); ++i) fill_rule((*rules)[i], specs[i], i);
}

// Frees exactly the fields fill_rule allocates, walking searches_num and location_num, so the
// counts must match the arrays.
void free_rules(srule_t* rules, size_t num) {
  for (size_t i = 0; i < num; ++i) {
    srule_t& r = rules[i];
    std::free(r.category);
    std::free(r.subcategory);
    std::free(r.program_to_exec);
    for (size_t j = 0; j < r.searches_num; ++j) {
      ssearch_t& s = r.searches[j];
      std::free(s.pattern);
      for (size_t k = 0; k < s.location_num; ++k) std::free(s.location[k].location_name);
      std::free(s.location);
    }
    std::free(r.searches);
  }
  std::free(rules);
}

// Everything the constructor allocated; the record is zeroed afterwards.
void release(ssite_t* site) {
  // Every member freed here was set by dup or zeroed_array, or is null, so freeing a record that
  // is only half built is allowed.
  std::free(site->id);
  std::free(site->display_name);
  std::free(site->custom_error_page);
  std::free(site->admin_email);
  free_rules(site->request_rules, site->request_num);
  free_rules(site->response_rules, site->response_num);
  for (size_t i = 0; i < site->server_mask_num; ++i) {
    std::free(site->server_mask[i].header);
    std::free(site->server_mask[i].value);
  }
  std::free(site->server_mask);
  *site = ssite_t{};
}

}  // namespace

SiteProfile::SiteProfile(const SiteSettings& s, const RuleSet& rules) {
  try {
    site_.id = dup(s.id);
    site_.display_name = dup(s.display_name);
    site_.flags = s.flags;
    site_.forced_range.byte_range_low = s.byte_low;
    site_.forced_range.byte_range_high = s.byte_high;
    // The allowed-byte table as the loader derives it (set_byte_range,
    // which lives beside code this tool must not link).
    for (int b = 0; b < BYTE_TABLE_SIZE; ++b) site_.bytes[b] = (b >= s.byte_low && b <= s.byte_high) ? 1 : 0;
    site_.http_status = s.http_status;
    site_.custom_error_page = dup(s.custom_error_page);
    site_.admin_email = dup(s.admin_email);
    site_.max_request_size = s.max_request_size;
    site_.max_response_size = s.max_response_size;
    site_.syslog.facility = s.syslog_facility;
    site_.syslog.severity = s.syslog_severity;
    site_.session_protection.request_count = s.request_count;
    site_.session_protection.page_interval = s.page_interval;
    site_.session_protection.blocked_time = s.blocked_time;
    site_.json_body = s.json_body;
    site_.json_max_depth = s.json_max_depth;
    site_.json_max_values = s.json_max_values;
    // Each array's count is set right after its allocation, so release sees consistent sizes if a
    // later dup throws.
    fill_rules(&site_.request_rules, &site_.request_num, rules.request);
    fill_rules(&site_.response_rules, &site_.response_num, rules.response);
    site_.server_mask = zeroed_array<sserver_mask_t>(rules.masks.size());
    site_.server_mask_num = rules.masks.size();
    for (size_t i = 0; i < rules.masks.size(); ++i) {
      site_.server_mask[i].type = rules.masks[i].type;
      site_.server_mask[i].header = dup(rules.masks[i].header);
      site_.server_mask[i].value = dup(rules.masks[i].value);
    }
  } catch (...) {
    // Frees the partial record, then rethrows, so the caller sees the original exception and
    // nothing leaks.
    release(&site_);
    throw;
  }
}

// A moved-from object holds a zeroed record, so its release frees only null pointers and loops
// over zero counts.
SiteProfile::~SiteProfile() { release(&site_); }

// The source is zeroed after its pointers are taken, so only one destructor frees them.
SiteProfile::SiteProfile(SiteProfile&& other) noexcept : site_(other.site_) { other.site_ = ssite_t{}; }

// The self-move check matters: without it, release would free the record and then copy back its
// freed pointers.
SiteProfile& SiteProfile::operator=(SiteProfile&& other) noexcept {
  if (this != &other) {
    release(&site_);
    site_ = other.site_;
    other.site_ = ssite_t{};
  }
  return *this;
}

}  // namespace bw::compiler
