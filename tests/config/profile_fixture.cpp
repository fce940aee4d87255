// Builds borrowed model records over the specs and hands them to the
// profile writer; nothing is allocated in the model's own way, so nothing
// needs the model's release functions.
#include "profile_fixture.h"

#include "engine/config/profile_writer.h"

namespace bw::test {
namespace {

char* text(const std::string& s) { return s.empty() ? nullptr : const_cast<char*>(s.c_str()); }

// Keeps the arrays the borrowed records point into alive during a write.
struct RuleArrays {
  std::vector<srule_t> rules;
  std::vector<std::vector<ssearch_t>> searches;
  std::vector<std::vector<location_t>> locations;
};

void build_rules(const std::vector<RuleSpec>& specs, RuleArrays& out) {
  out.searches.resize(specs.size());
  for (const RuleSpec& spec : specs) {
    for (const SearchSpec& s : spec.searches) out.locations.push_back({location_t{text(s.location_name), s.location_id}});
  }
  size_t loc = 0;
  for (size_t i = 0; i < specs.size(); ++i) {
    const RuleSpec& spec = specs[i];
    for (const SearchSpec& s : spec.searches) {
      ssearch_t search{};
      search.pattern = text(s.pattern);
      search.location = out.locations[loc++].data();
      search.location_num = 1;
      search.inverse = s.inverse;
      out.searches[i].push_back(search);
    }
    srule_t rule{};
    rule.category = text(spec.category);
    rule.subcategory = text(spec.subcategory);
    rule.program_to_exec = text(spec.program);
    rule.searches = out.searches[i].data();
    rule.searches_num = spec.searches.size();
    rule.sec_action = spec.sec_action;
    rule.rule_id = static_cast<unsigned int>(i);
    rule.operator_ = spec.op;
    rule.category_id = spec.category_id;
    rule.group_id = spec.group_id;
    rule.action = spec.action;
    rule.pause_elapse = spec.pause_elapse;
    rule.severity = spec.severity;
    out.rules.push_back(rule);
  }
}

}  // namespace

int write_site_spec(const std::string& path, const SiteSpec& spec, std::string* error) {
  RuleArrays request, response;
  build_rules(spec.request_rules, request);
  build_rules(spec.response_rules, response);
  std::vector<sserver_mask_t> masks;
  for (const MaskSpec& m : spec.masks) masks.push_back({m.type, text(m.header), text(m.value)});

  ssite_t site{};
  site.id = text(spec.id);
  site.display_name = text(spec.display_name);
  site.flags = spec.flags;
  site.forced_range.byte_range_low = spec.byte_low;
  site.forced_range.byte_range_high = spec.byte_high;
  site.http_status = spec.http_status;
  site.custom_error_page = text(spec.custom_error_page);
  site.admin_email = text(spec.admin_email);
  site.max_request_size = spec.max_request_size;
  site.max_response_size = spec.max_response_size;
  site.syslog.facility = spec.syslog_facility;
  site.syslog.severity = spec.syslog_severity;
  site.syslog.ip = spec.syslog_ip;
  site.session_protection.request_count = spec.request_count;
  site.session_protection.page_interval = spec.page_interval;
  site.session_protection.blocked_time = spec.blocked_time;
  site.request_num = request.rules.size();
  site.request_rules = request.rules.data();
  site.response_num = response.rules.size();
  site.response_rules = response.rules.data();
  site.server_mask_num = masks.size();
  site.server_mask = masks.data();
  return write_site_profile(path, site, error);
}

int write_global_spec(const std::string& path, const GlobalSpec& spec, std::string* error) {
  std::vector<ssite_list_t> entries;
  for (const SiteListEntry& e : spec.sites) entries.push_back({text(e.site_id), e.use_default});
  ssites_t model{};
  model.use_x_forwarded_for = spec.use_x_forwarded_for;
  model.performance_statistics_enabled = spec.performance_statistics_enabled;
  model.on = spec.on;
  model.num_site_list = entries.size();
  model.small_list = entries.data();
  return write_global_profile(path, model, error);
}

}  // namespace bw::test
