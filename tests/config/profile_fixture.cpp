// Builds borrowed model records over the descs and hands them to the
// profile writer; nothing is allocated in the model's own way, so nothing
// needs the model's release functions.
#include "profile_fixture.h"

#include "engine/config/profile_writer.h"

namespace bw::test {
namespace {

// Turns the plain test descriptions into the model's C records and passes them to the profile
// writers. The records only borrow: their strings point into the descriptions' std::string
// buffers, and their arrays point into vectors held by RuleArrays or by locals of write_test_site
// and write_test_globals. All of these must therefore outlive the write call. text() gives null
// for an empty string and otherwise hands out the description's own buffer, with const removed.
char* text(const std::string& s) { return s.empty() ? nullptr : const_cast<char*>(s.c_str()); }

// Keeps the arrays the borrowed records point into alive during a write.
struct RuleArrays {
  // One record per description, whose searches pointer aims into searches[i].
  std::vector<srule_t> rules;
  // searches[i] belongs to rule i; the outer vector is sized before any search is added, so no
  // inner vector moves afterwards.
  std::vector<std::vector<ssearch_t>> searches;
  // One single-entry vector per search over all rules, in description order.
  std::vector<std::vector<location_t>> locations;
};

void build_rules(const std::vector<TestRule>& descs, RuleArrays& out) {
  out.searches.resize(descs.size());
  for (const TestRule& desc : descs) {
    // Every location is created in this first pass, before any pointer into one is taken, so
    // growth of the outer vector cannot leave a search pointing at a moved buffer.
    for (const TestSearch& s : desc.searches) out.locations.push_back({location_t{text(s.location_name), s.location_id}});
  }
  // loc walks the locations in the same order the first pass built them: one per search, rule by
  // rule.
  size_t loc = 0;
  for (size_t i = 0; i < descs.size(); ++i) {
    const TestRule& desc = descs[i];
    for (const TestSearch& s : desc.searches) {
      ssearch_t search{};
      search.pattern = text(s.pattern);
      search.location = out.locations[loc++].data();
      search.location_num = 1;
      search.inverse = s.inverse;
      search.detector = s.detector;
      search.transform_num = static_cast<unsigned char>(s.transforms.size());
      // At most SEARCH_TRANSFORMS_MAX codes fit in the fixed array.
      for (size_t k = 0; k < s.transforms.size() && k < SEARCH_TRANSFORMS_MAX; ++k) search.transforms[k] = s.transforms[k];
      out.searches[i].push_back(search);
    }
    srule_t rule{};
    rule.category = text(desc.category);
    rule.subcategory = text(desc.subcategory);
    rule.program_to_exec = text(desc.program);
    // Taken only after all of rule i's searches are pushed, so this buffer no longer moves.
    rule.searches = out.searches[i].data();
    rule.searches_num = desc.searches.size();
    rule.sec_action = desc.sec_action;
    // Ids are the index within their own list, so request and response rules both count from 0.
    rule.rule_id = static_cast<unsigned int>(i);
    rule.operator_ = desc.op;
    rule.category_id = desc.category_id;
    rule.group_id = desc.group_id;
    rule.action = desc.action;
    rule.pause_elapse = desc.pause_elapse;
    rule.severity = desc.severity;
    out.rules.push_back(rule);
  }
}

}  // namespace

// Request and response rules get separate arrays; these, the masks and the site record are locals
// that must live until write_site_profile returns.
int write_test_site(const std::string& path, const TestSite& desc, std::string* error) {
  RuleArrays request, response;
  build_rules(desc.request_rules, request);
  build_rules(desc.response_rules, response);
  std::vector<sserver_mask_t> masks;
  for (const TestMask& m : desc.masks) masks.push_back({m.type, text(m.header), text(m.value)});

  ssite_t site{};
  site.id = text(desc.id);
  site.display_name = text(desc.display_name);
  site.flags = desc.flags;
  site.forced_range.byte_range_low = desc.byte_low;
  site.forced_range.byte_range_high = desc.byte_high;
  site.http_status = desc.http_status;
  site.custom_error_page = text(desc.custom_error_page);
  site.admin_email = text(desc.admin_email);
  site.max_request_size = desc.max_request_size;
  site.max_response_size = desc.max_response_size;
  site.syslog.facility = desc.syslog_facility;
  site.syslog.severity = desc.syslog_severity;
  site.syslog.ip = desc.syslog_ip;
  site.session_protection.request_count = desc.request_count;
  site.session_protection.page_interval = desc.page_interval;
  site.session_protection.blocked_time = desc.blocked_time;
  site.json_body = desc.json_body;
  site.json_max_depth = desc.json_max_depth;
  site.json_max_values = desc.json_max_values;
  site.request_num = request.rules.size();
  site.request_rules = request.rules.data();
  site.response_num = response.rules.size();
  site.response_rules = response.rules.data();
  site.server_mask_num = masks.size();
  site.server_mask = masks.data();
  return write_site_profile(path, site, error);
}

// Each list entry borrows its site id, and small_list points at the local vector for the duration
// of the write.
int write_test_globals(const std::string& path, const TestGlobals& desc, std::string* error) {
  std::vector<ssite_list_t> entries;
  for (const SiteListEntry& e : desc.sites) entries.push_back({text(e.site_id), e.use_default});
  ssites_t model{};
  model.use_x_forwarded_for = desc.use_x_forwarded_for;
  model.performance_statistics_enabled = desc.performance_statistics_enabled;
  model.on = desc.on;
  model.num_site_list = entries.size();
  model.small_list = entries.data();
  return write_global_profile(path, model, error);
}

}  // namespace bw::test
