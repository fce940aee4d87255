// print_all: the diagnostic dump of the whole model to standard error, one
// "name:[value]" line per field in declaration order. The labels are the
// dump's established text, odd spellings ("byte_tange", "resquest_num")
// included, so old and new dumps compare line for line.
#include <cstdio>

#include "engine/config/profile_loader.h"

namespace {

// Returns the literal "(null)" in place of a missing string, so every string field still prints
// its line and %s is never handed a null pointer.
const char* text(const char* s) { return s != nullptr ? s : "(null)"; }

// Prints one search at three tabs, under its rule; j is the search's index within the rule, passed
// in because the record does not hold it.
void print_search(FILE* out, const ssearch_t& search, size_t j) {
  std::fprintf(out, "\t\t\tj:[%d]\n", static_cast<int>(j));
  std::fprintf(out, "\t\t\tpattern:[%s]\n", text(search.pattern));
  std::fprintf(out, "\t\t\tinverse:[%d]\n", search.inverse);
  std::fprintf(out, "\t\t\tlocation_num:[%d]\n", static_cast<int>(search.location_num));
  // Both the null check and the count are tested, so a zeroed search (location null, location_num
  // 0) prints only "location_num:[0]". Each location prints its index line, then its two fields
  // one tab deeper.
  for (size_t i = 0; search.location != nullptr && i < search.location_num; ++i) {
    std::fprintf(out, "\t\t\ti:[%d]\n", static_cast<int>(i));
    std::fprintf(out, "\t\t\t\tlocation_id:[%d]\n", search.location[i].location_id);
    std::fprintf(out, "\t\t\t\tlocation_name:[%s]\n", text(search.location[i].location_name));
  }
}

// Serves both the request and the response list. A null array or a zero count prints nothing,
// leaving only the count line that print_site wrote before the call.
void print_rules(FILE* out, const srule_t* rules, size_t num) {
  for (size_t x = 0; rules != nullptr && x < num; ++x) {
    const srule_t& r = rules[x];
    std::fprintf(out, "\tx:[%d]\n", static_cast<int>(x));
    std::fprintf(out, "\t\trule_id:[%u]\n", r.rule_id);
    // operator_ and action are enums; the casts give %d an int whatever their underlying type is.
    std::fprintf(out, "\t\toperator:[%d]\n", static_cast<int>(r.operator_));
    std::fprintf(out, "\t\tcategory:[%s]\n", text(r.category));
    std::fprintf(out, "\t\tcategory_id:[%u]\n", r.category_id);
    std::fprintf(out, "\t\tsubcategory:[%s]\n", text(r.subcategory));
    std::fprintf(out, "\t\taction:[%d]\n", static_cast<int>(r.action));
    std::fprintf(out, "\t\tpause_elapse:[%u]\n", r.pause_elapse);
    std::fprintf(out, "\t\tgroup_id:[%d]\n", r.group_id);
    std::fprintf(out, "\t\tseverity:[%u]\n", r.severity);
    std::fprintf(out, "\t\tsearches_num:[%d]\n", static_cast<int>(r.searches_num));
    // A rule's searches print after its eleven own lines, so a rule with two searches gives those
    // eleven lines, then two search blocks.
    for (size_t j = 0; r.searches != nullptr && j < r.searches_num; ++j)
      print_search(out, r.searches[j], j);
  }
}

// Each mask prints at one tab, the same depth as its index line "j".
void print_masks(FILE* out, const sserver_mask_t* masks, size_t num) {
  for (size_t j = 0; masks != nullptr && j < num; ++j) {
    std::fprintf(out, "\tj:[%d]\n", static_cast<int>(j));
    std::fprintf(out, "\ttype:[%d]\n", static_cast<int>(masks[j].type));
    std::fprintf(out, "\theader:[%s]\n", text(masks[j].header));
    std::fprintf(out, "\tvalue:[%s]\n", text(masks[j].value));
  }
}

// Each site begins with the separator line. Each count line precedes its list, so a reader knows
// how many blocks follow.
void print_site(FILE* out, const ssite_t& s) {
  std::fprintf(out, "========================\n");
  std::fprintf(out, "id:[%s]\n", text(s.id));
  std::fprintf(out, "display_name:[%s]\n", text(s.display_name));
  // With %#x, zero prints as "0" with no prefix, and 16 prints as "0x10".
  std::fprintf(out, "flags:[%#x]\n", static_cast<unsigned int>(s.flags));
  std::fprintf(out, "byte_tange->enabled:[%d]\n", s.forced_range.enabled);
  std::fprintf(out, "byte_tange->low:[%d]\n", s.forced_range.byte_range_low);
  std::fprintf(out, "byte_tange->high:[%d]\n", s.forced_range.byte_range_high);
  std::fprintf(out, "error_handling:[%d]\n", static_cast<int>(s.error_handling_type));
  std::fprintf(out, "http_status:[%d]\n", static_cast<int>(s.http_status));
  std::fprintf(out, "redirect_url:[%s]\n", text(s.redirect_url));
  std::fprintf(out, "custom_error_page:[%s]\n", text(s.custom_error_page));
  std::fprintf(out, "admin_email:[%s]\n", text(s.admin_email));
  std::fprintf(out, "max_request_size:[%d]\n", s.max_request_size);
  std::fprintf(out, "max_response_size:[%d]\n", s.max_response_size);
  std::fprintf(out, "session_protection->enabled:[%d]\n", s.session_protection.enabled);
  std::fprintf(out, "session_protection->request_count:[%d]\n", s.session_protection.request_count);
  std::fprintf(out, "session_protection->page_interval:[%d]\n", s.session_protection.page_interval);
  std::fprintf(out, "session_protection->blocked_time:[%d]\n", s.session_protection.blocked_time);
  std::fprintf(out, "syslog.enabled:[%d]\n", s.syslog.enabled);
  std::fprintf(out, "syslog.facility:[%d]\n", s.syslog.facility);
  std::fprintf(out, "syslog.severity:[%d]\n", s.syslog.severity);
  std::fprintf(out, "syslog.ip:[%d]\n", static_cast<int>(s.syslog.ip));
  std::fprintf(out, "syslog.use_pid:[%d]\n", s.syslog.use_pid);
  std::fprintf(out, "default_action:[%d]\n", static_cast<int>(s.default_action));
  std::fprintf(out, "resquest_num:[%d]\n", static_cast<int>(s.request_num));
  print_rules(out, s.request_rules, s.request_num);
  std::fprintf(out, "response_num:[%d]\n", static_cast<int>(s.response_num));
  print_rules(out, s.response_rules, s.response_num);
  std::fprintf(out, "mask_num:[%d]\n", static_cast<int>(s.server_mask_num));
  print_masks(out, s.server_mask, s.server_mask_num);
}

}  // namespace

// sites must not be null. Only the sites array is dumped, in slot order; the small_list entries
// are not printed. Standard error is flushed once at the end, as the loader's report does after
// each message.
extern "C" void print_all(ssites_t* sites) {
  std::fprintf(stderr, "bw on:[%d]\n", sites->on);
  for (size_t i = 0; sites->sites != nullptr && i < sites->num_site; ++i) print_site(stderr, sites->sites[i]);
  std::fflush(stderr);
}
