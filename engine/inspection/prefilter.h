// Match prefilter: skips regexec for searches that cannot match a text.
//
// When a profile is loaded, every search pattern gets its literal
// requirements (ere_literals.h): sets of literals, one of each set occurring
// in any text the pattern matches. All of them go into one caseless
// multi-literal matcher; one scan of a text then tells which searches can
// possibly match it. regexec still decides every match and its offsets: the
// prefilter only answers "cannot match" for a search with a requirement the
// text does not meet, which is exactly what regexec would have said.
// Searches without a provable requirement, and detectors, always run.
//
// A search that transforms its texts has its requirement on the text as
// transformed, and one on the text as received: the same literals plus the
// transformations' triggers (transform.h), since a text holding no trigger
// comes out of the transformations unchanged.
//
// A text is scanned once per profile: the answer is kept in a small cache
// keyed by the text's content, because one text is examined by many rules;
// inside a rule loop (StableTexts) its address finds the answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/config/config_model.h"

namespace bw::prefilter {

// What a group of texts inspected together (the values of one argument
// text) holds between them. The caller keeps it for as long as the texts
// stay unchanged and starts it empty for other texts.
struct TextGroupMemo {
  uint64_t generation = 0;  // of the profile it was made for; 0: not made
  bool unknown = false;     // a scan failed: every search may match
  std::vector<uint64_t> found;
};

// Builds the prefilter of a loaded profile; replaces an earlier one of the
// same slot. Without it (or when building fails) every search runs.
void attach(const ssite_t* site);
// Forgets the prefilter of a profile that is being released.
void detach(const ssite_t* site);

// False only when `search` (of `rule` of `site`) cannot match `text`, a
// text of its locations before any transformation it asks for.
bool may_match(const ssite_t* site, const srule_t* rule, const ssearch_t* search, const char* text);

// As may_match, for `text` already transformed as `search` asks.
bool may_match_examined(const ssite_t* site, const srule_t* rule, const ssearch_t* search, const char* text);

// False only when `search` cannot match any of `texts` (null entries are
// never matched). One answer covers all of them, so a search whose
// requirements are absent from a whole group is ruled out in one step.
bool may_match_any(const ssite_t* site, const srule_t* rule, const ssearch_t* search, const char* const* texts,
                   size_t n, TextGroupMemo& memo);

struct Profile;

// Identifies a literal requirement of a profile: searches with equal ones
// (a pattern repeated per location) get equal answers over the same texts.
struct Requirement {
  uint32_t begin = 0, end = 0;
  bool operator==(const Requirement& o) const { return begin == o.begin && end == o.end; }
};

// What `search` requires of the texts of its locations before any
// transformation; empty (met by anything) when the prefilter does not know it.
Requirement requirement_of(const ssite_t* site, const srule_t* rule, const ssearch_t* search);

// What can rule a request rule out as a whole, made once per loaded profile
// by the rule's evaluator on first use and kept with the prefilter: the
// distinct pairs of a requirement and a kind of text (the evaluator's own
// numbering) its searches ask about.
//
// A rule loop reads the plan of every rule, most of them to pass the rule
// over; a plan therefore fits one cache line with its first few checks, and
// the plans of a profile lie in one array, rule by rule.
struct alignas(64) RulePlan {
  struct Check {
    Requirement requirement;
    uint8_t kind = 0;
  };
  // The checks, kept inline up to kInline of them.
  class Checks {
   public:
    void assign(const Check* first, size_t n);
    const Check* begin() const { return more_ ? more_.get() : inline_.data(); }
    const Check* end() const { return begin() + n_; }
    size_t size() const { return n_; }

   private:
    static constexpr size_t kInline = 3;
    std::array<Check, kInline> inline_{};
    uint32_t n_ = 0;
    std::unique_ptr<Check[]> more_;  // all of them, when more than kInline
  };

  const ssearch_t* searches = nullptr;  // the searches it was made for
  uint32_t searches_num = 0;
  bool made = false;
  bool walk = true;  // nothing rules the rule out: its searches are walked
  Checks checks;
};
static_assert(sizeof(RulePlan) == 64, "a plan is one cache line");

// The plan kept for `rule` of `site`, null when the prefilter does not know
// the rule. One not made yet (or made for other searches) comes back with
// `made` false, for the caller to make with a RuleView of the rule.
RulePlan* plan_of(const ssite_t* site, const srule_t* rule);

// The plans of `site`'s request rules, one per rule in order; empty when the
// prefilter does not know the site. A rule loop looks them up once: a plan
// already made for the rule's present searches is what plan_of would answer.
struct RequestPlans {
  RulePlan* plans = nullptr;
  const srule_t* rules = nullptr;
  size_t num = 0;

  // The made plan of `rule`, or null when only plan_of can tell.
  RulePlan* made_for(const srule_t* rule) const {
    const auto at = reinterpret_cast<uintptr_t>(rule), first = reinterpret_cast<uintptr_t>(rules);
    if (at < first || at >= first + num * sizeof(srule_t)) return nullptr;
    RulePlan& plan = plans[(at - first) / sizeof(srule_t)];
    return plan.made && plan.searches == rule->searches && plan.searches_num == rule->searches_num ? &plan : nullptr;
  }
};
RequestPlans request_plans_of(const ssite_t* site);

// False only when no text of `texts` meets `requirement` (one of `site`'s
// prefilter); an empty requirement may match anything.
bool may_match_any(const ssite_t* site, Requirement requirement, const char* const* texts, size_t n,
                   TextGroupMemo& memo);

// Whether every group of `requirement` is set in `found` (one bit per
// group); an empty requirement always is.
inline bool all_groups_found(Requirement requirement, const std::vector<uint64_t>& found) {
  for (uint32_t g = requirement.begin; g < requirement.end; ++g)
    if (((found[g / 64] >> (g % 64)) & 1) == 0) return false;
  return true;
}

// What may_match_any and may_match_in_region answer once `memo` is made
// (its generation set): the later questions of a phase are bit tests.
inline bool memo_may_meet(const TextGroupMemo& memo, Requirement requirement) {
  return memo.unknown || all_groups_found(requirement, memo.found);
}

// As may_match_any, for texts that lie one after another in the region of
// `length` bytes at `begin`, each ended by a NUL (the values of one
// argument text): one scan of the region answers for all of them. Bytes
// between the texts may only add to what is found, never hide it.
bool may_match_in_region(const ssite_t* site, Requirement requirement, const char* begin, size_t length,
                         TextGroupMemo& memo);

// As may_match_in_region, for the `n` values at `values`, laid out one
// after another in one buffer (as the argument parser makes them). Inside
// a rule loop the same scan also tells what each value holds: may_match
// and may_match_examined on a value of the group then scan nothing.
bool may_match_values(const ssite_t* site, Requirement requirement, const char* const* values, size_t n,
                      TextGroupMemo& memo);

// One request rule as the prefilter sees it, for making its plan. A rule
// the prefilter does not know (another profile, or the prefilter off) has
// only empty requirements, which rule nothing out.
class RuleView {
 public:
  RuleView(const ssite_t* site, const srule_t* rule);

  // The requirement of the rule's search number `search`.
  Requirement requirement(size_t search) const;

 private:
  const Profile* profile_ = nullptr;
  size_t first_slot_ = 0;
};

// Switches the prefilter (and the regex screens) off and on, for the
// differential tests and benchmarks.
void set_enabled(bool on);

// Declares that, while it lives, no text handed to the prefilter changes in
// place (a rule loop: its texts are made before they are matched and only
// read after). A text is then known by its address after its first scan.
class StableTexts {
 public:
  StableTexts();
  ~StableTexts();
  StableTexts(const StableTexts&) = delete;
  StableTexts& operator=(const StableTexts&) = delete;

 private:
  uint64_t outer_;
};

}  // namespace bw::prefilter
