/*
 * Walks a site's rule list in order. Through take_rule, each rule becomes current, and the shared
 * event record and the globals rule_index, rule_category and logfilter are filled, before the
 * phase's decider judges the rule. A deny or allow ends the loop at once. A skip verdict makes the
 * loop pass over the run of directly following rules that share the skipping rule's group id or
 * category. check_rule_searches judges one rule: it hands each of its searches to the phase's
 * search check and stops at the first decisive answer.
 */
#include "engine/inspection/rule_loop.h"

#include <cstring>

#include "engine/core/globals.h"
#include "engine/inspection/detection_match.h"
#include "engine/inspection/prefilter.h"
#include "engine/logging/event_record.h"

namespace bw::inspection {
namespace {

const char* category_of(const srule_t& rule, const RuleLoopTexts& texts) {
  return rule.category ? rule.category : texts.no_category;
}

// Makes rule i the one being evaluated and the event's category its own.
void take_rule(size_t i, const srule_t& rule, sec_t* sec, const RuleLoopTexts& texts) {
  rule_index = static_cast<int>(i);
  sec->rule = &rule;
  rule_category = category_of(rule, texts);
  sqlite_log_event_t& ev = event_log->event;
  ev.category = rule_category;
  ev.subcategory = rule.subcategory ? rule.subcategory : texts.no_subcategory;
  ev.severity = static_cast<int32_t>(rule.severity);
  logfilter = (rule.sec_action & SEC_ACTION_LOG) ? 1 : 0;
}

}  // namespace

int run_rule_list(request_rec* r, sec_t* sec, const srule_t* rules, size_t n, const RuleLoopTexts& texts,
                  RuleDecider decide, void* state) {
  if (n == 0 || rules == nullptr) return FILTER_NONE;
  const bw::prefilter::StableTexts stable;
  const DetectionLoopScope detection;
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
      while (i < n && std::strcmp(category_of(rules[i], texts), skip_category_name) == 0) ++i;
      if (i == n) return FILTER_NONE;
      skip_category = false;
    }
    const srule_t& rule = rules[i];
    take_rule(i, rule, sec, texts);

    switch (decide(r, sec, state)) {
      case FILTER_DENY:
        filterstatus = sec->site->http_status;
        deny_from_rule_loop = true;
        return FILTER_DENY;
      case FILTER_ALLOW:
        return FILTER_ALLOW;
      case FILTER_SKIP:
        if (rule.action == E_skip_category) {
          // take_rule set rule_category for this rule, so it holds the rule's own category or the
          // no-category text.
          skip_category_name = rule_category;
          write_skip(host_tolog);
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

int check_rule_searches(request_rec* r, sec_t* sec, int (*check_search)(request_rec*, sec_t*)) {
  const srule_t* rule = sec->rule;
  for (size_t i = 0; i < rule->searches_num && rule->searches; ++i) {
    sec->search = &rule->searches[i];
    if (!sec->search->compiled_ok) return FILTER_NONE;
    const int verdict = check_search(r, sec);
    // FILTER_ALL_MISS never leaves this function; the caller sees FILTER_NONE.
    if (verdict == FILTER_ALL_MISS) return FILTER_NONE;
    if (verdict != FILTER_NONE) return verdict;
  }
  return FILTER_NONE;
}

}  // namespace bw::inspection
