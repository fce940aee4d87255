// Release side of the profile loader: the inverse of every allocation the
// loader makes, safe on partly filled records (the loader stores each item
// the moment it is read, so a failed load leaves a half-filled slot).
#include "engine/config/profile_release.h"

#include <cstdlib>

#include "engine/config/site_selection.h"
#include "engine/core/late_binding.h"
#include "engine/inspection/prefilter.h"
#include "engine/inspection/regex_screen.h"

namespace bw {
namespace {

// The pointer is taken by reference and set to null, so releasing the same record again frees
// nothing twice. free on a null pointer does nothing.
void free_string(char*& s) {
  std::free(s);
  s = nullptr;
}

void free_search(ssearch_t& search) {
  free_string(search.pattern);
  // regfree runs only on a successful compile. Resetting compiled_ok to 0 keeps a repeated release
  // from freeing it again.
  if (search.compiled_ok == 1) regfree_velmont(&search.compiled);
  search.compiled_ok = 0;
  for (size_t i = 0; search.location != nullptr && i < search.location_num; ++i)
    free_string(search.location[i].location_name);
  std::free(search.location);
  search.location = nullptr;
  search.location_num = 0;
}

void free_rule(srule_t& rule) {
  free_string(rule.program_to_exec);
  free_string(rule.category);
  free_string(rule.subcategory);
  // Each search's contents are freed before the array that holds them.
  free_searches(rule.searches, rule.searches_num);
  std::free(rule.searches);
  rule.searches = nullptr;
  rule.searches_num = 0;
}

}  // namespace

void free_searches(ssearch_t* searches, size_t num) {
  for (size_t i = 0; searches != nullptr && i < num; ++i) free_search(searches[i]);
}

void free_rules(srule_t* rules, size_t num) {
  for (size_t i = 0; rules != nullptr && i < num; ++i) free_rule(rules[i]);
}

}  // namespace bw

extern "C" {

void free_site(ssite_t* site) {
  // The prefilter and the regex screens are detached, and the model change is signalled, before
  // any field of the slot is freed.
  bw::prefilter::detach(site);
  bw::inspection::detach_regex_screens(site);
  bw::site_model_changed();
  bw::free_string(site->id);
  bw::free_string(site->display_name);
  bw::free_string(site->custom_error_page);
  bw::free_string(site->admin_email);

  // Each list is emptied in the same way: free the contents, free the array, set the pointer to
  // null, set the count to 0. A repeated call then finds nothing to free.
  bw::free_rules(site->request_rules, site->request_num);
  std::free(site->request_rules);
  site->request_rules = nullptr;
  site->request_num = 0;

  bw::free_rules(site->response_rules, site->response_num);
  std::free(site->response_rules);
  site->response_rules = nullptr;
  site->response_num = 0;

  for (size_t i = 0; site->server_mask != nullptr && i < site->server_mask_num; ++i) {
    bw::free_string(site->server_mask[i].header);
    bw::free_string(site->server_mask[i].value);
  }
  std::free(site->server_mask);
  site->server_mask = nullptr;
  site->server_mask_num = 0;
}

// The loader calls this before reading a new list and again after a failed read; either way the
// list is left empty.
void free_small_list(ssites_t* site_list) {
  bw::site_model_changed();
  for (size_t i = 0; site_list->small_list != nullptr && i < site_list->num_site_list; ++i)
    std::free(site_list->small_list[i].site_id);
  std::free(site_list->small_list);
  site_list->small_list = nullptr;
  site_list->num_site_list = 0;
}

}  // extern "C"
