// The rule loop both inspection phases share: walk a site's rule list,
// honour skip-group and skip-category runs, and turn a rule's answer into
// the loop's verdict. What decides a single rule (locations, the request
// phase's flood check) stays with each phase.
#pragma once

#include <cstddef>

#include "engine/inspection/rule_eval.h"

namespace bw::inspection {

// Texts a phase logs for rules without category or subcategory.
struct RuleLoopTexts {
  const char* no_category;
  const char* no_subcategory;
};

// Decides sec->rule; returns a FILTER_* verdict.
using RuleDecider = int (*)(request_rec* r, sec_t* sec, void* state);

// Returns FILTER_DENY (with filterstatus set to the site's status),
// FILTER_ALLOW, or FILTER_NONE when no rule decided.
int run_rule_list(request_rec* r, sec_t* sec, const srule_t* rules, size_t n, const RuleLoopTexts& texts,
                  RuleDecider decide, void* state);

// Every search of sec->rule through check_search: the first search that
// decides ends the rule, and an "all" search that missed ends it undecided;
// a search whose pattern did not compile ends it undecided too.
int check_rule_searches(request_rec* r, sec_t* sec, int (*check_search)(request_rec*, sec_t*));

}  // namespace bw::inspection
