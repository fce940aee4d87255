// Releasing loaded configuration. A slot is released as a whole before it is
// refilled; scalar fields are left alone, so a reload starts from whatever the
// previous file set (and a field the file does not fill stays 0 from start-up).
#pragma once

#include "engine/config/config_model.h"

extern "C" {

// Frees the slot's strings, rules (with their searches) and mask actions;
// pointers become null and counts 0.
void free_site(ssite_t* site);

// Frees every entry's site_id and the list; num_site_list becomes 0.
void free_small_list(ssites_t* site_list);

}  // extern "C"

namespace bw {
void free_rules(srule_t* rules, size_t num);
void free_searches(ssearch_t* searches, size_t num);
}  // namespace bw
