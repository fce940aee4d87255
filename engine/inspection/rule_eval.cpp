// The two evaluation phases and the rule loop; see rule_eval.h.
#include "engine/inspection/rule_eval.h"
#include "engine/inspection/rule_loop.h"

#include <apr_strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/globals.h"
#include "engine/inspection/detection_match.h"
#include "engine/inspection/form_values.h"
#include "engine/inspection/json_body.h"
#include "engine/inspection/url_decode.h"
#include "engine/inspection/xml_check.h"
#include "engine/logging/event_record.h"

namespace bw::inspection {

bool deny_from_rule_loop = false;
PhaseValues* phase_values = nullptr;
const request_rec* headers_text_source = nullptr;

namespace {

constexpr char kWhitelistCategory[] = "Whitelist (Permitted Access List)";
constexpr char kUrlEncodingCategory[] = "Global URL Encoding";
constexpr char kJsonBodyCategory[] = "Global JSON Body";

// Request rules without category are reported as "Global", without
// subcategory as the empty text.
constexpr RuleLoopTexts kRequestTexts{"Global", ""};
const char* or_empty(const char* s) { return s ? s : ""; }

// A request line or body that the site's URL-encoding policy rejects. The
// status is left alone: verdict handling answers a block without one with 600.
// A request the engine refuses before any rule: the event names the check
// (category and subcategory) and holds the text it refused.
void record_global_violation(const char* category, const char* subcategory, const char* text) {
  sqlite_log_event_t& ev = event_log->event;
  rule_category = category;
  ev.category = category;
  ev.subcategory = subcategory;
  std::snprintf(filter_msg, sizeof filter_msg, "%s|%s|%s\n", or_empty(host_tolog), category, subcategory);
  event_log->filter_msg = filter_msg;
  const char* t = pci_compliance ? "" : text;
  ev.text = t;
  matching_data = t;
  ev.text_len = static_cast<uint32_t>(std::strlen(t));
  ev.match_start = ev.match_end = -1;
  ev.matched_pattern = "";
}

void record_url_encoding_violation(const char* text) {
  record_global_violation(kUrlEncodingCategory, kUrlEncodingCategory, text);
}

// A JSON body the site refuses: not JSON, or beyond its limits. Answered
// with the site's block status, as a rule's block is.
void record_json_violation(bw::detection::JsonOutcome outcome, const char* body, const ssite_t* site) {
  static char reason[64];
  const std::string_view what = bw::detection::json_outcome_text(outcome);
  std::snprintf(reason, sizeof reason, "%.*s", static_cast<int>(what.size()), what.data());
  record_global_violation(kJsonBodyCategory, reason, body);
  filterstatus = site->http_status;
}

// Whether any request search of `site` transforms its text or uses a
// detector: those read form values split before the body is decoded.
bool site_reads_values_once(const ssite_t* site) {
  for (size_t i = 0; i < site->request_num; ++i)
    for (size_t j = 0; j < site->request_rules[i].searches_num; ++j)
      if (uses_detection(site->request_rules[i].searches[j])) return true;
  return false;
}

int check_flag(const ssite_t* site) { return (site->flags & SITE_CHECK_URL_ENCODING) ? 1 : 0; }

// A text normalized into a copy of its own.
struct NormalizedText {
  char* text;
  char* end;  // where its NUL is
  bool ok;    // as normalization() returning non-null
};

// normalization() of `text` into a copy from the pool: decoding into a
// buffer of its own moves whole blocks, which decoding in place cannot.
// After a failure the copy holds what decoding in place would have left.
NormalizedText normalized_copy(apr_pool_t* pool, const char* text, const ssite_t* site) {
  const size_t len = std::strlen(text);
  NormalizedText out{static_cast<char*>(apr_palloc(pool, len + 1 + kDecodeRoom)), nullptr, false};
  out.end = normalize_to(site_decoding(site), text, text + len, text + len, out.text, &out.ok);
  return out;
}

// Copies and normalizes the request line into sec->url_ok. False when the
// site's URL-encoding check rejects it (the violation is recorded).
bool normalize_request_line(request_rec* r, sec_t* sec) {
  logfilter = (sec->site->flags & SITE_LOG_GLOBAL_CHECKS) ? 1 : 0;
  const NormalizedText line = normalized_copy(r->pool, or_empty(r->the_request), sec->site);
  sec->url_ok = line.text;
  if (line.ok) return true;
  if (!check_flag(sec->site)) return true;  // inspected as the failed decoding left it
  record_url_encoding_violation(line.text);
  return false;
}

const ssite_t* serving_slot(const ssites_t* site_list) {
  if (site_list == nullptr || site_list->sites == nullptr) return nullptr;
  return &site_list->sites[velmont_site_index];
}

}  // namespace

int filter_request_for_site(request_rec* r, ssites_t* site_list, const char* host) {
  deny_from_rule_loop = false;
  sec_t sec{};
  sec.host = host;
  if (r->the_request == nullptr) return FILTER_NONE;
  sec.site = serving_slot(site_list);
  if (sec.site == nullptr) return FILTER_NONE;
  if (!normalize_request_line(r, &sec)) return FILTER_DENY;
  sec.arg_str = r->args ? apr_pstrdup(r->pool, r->args) : nullptr;
  sec.use_x_forwarded_for = site_list->use_x_forwarded_for;
  event_log->event.request_method = request_method;
  return request_check_all_rules(r, &sec);
}

Decoding site_decoding(const ssite_t* site) { return Decoding(check_flag(site), site->bytes); }

}  // namespace bw::inspection

using namespace bw::inspection;

extern "C" int filter_post(char* post_data, ssites_t* site_list, const char* host, request_rec* r, buffer_rec* mr) {
  deny_from_rule_loop = false;
  sec_t sec{};
  sec.site = serving_slot(site_list);
  if (sec.site == nullptr || (sec.site->flags & SITE_DISABLED) || post_data == nullptr) return FILTER_NONE;
  if (!normalize_request_line(r, &sec)) return FILTER_DENY;
  // An XML body is inspected through its elements, neither decoded nor
  // tested against the URL-encoding policy; one that does not parse is
  // inspected as text.
  sec.xmlinit = is_xml_content_type(content_type) ? xml_init(post_data, static_cast<int>(std::strlen(post_data))) : 0;
  JsonBody json;
  if (!sec.xmlinit && reads_json_body(sec.site, content_type)) {
    json = read_json_body(r->pool, post_data, std::strlen(post_data), sec.site);
    if (json.outcome != bw::detection::JsonOutcome::ok && sec.site->json_body == JSON_BODY_REFUSE) {
      record_json_violation(json.outcome, post_data, sec.site);
      return FILTER_DENY;
    }
  }
  const JsonBodyScope json_scope(&json);
  // Taken before the body is decoded as a whole, which would split values
  // at their encoded '&' and '='.
  const args_t* form_values = nullptr;
  if (json.arg_text == nullptr && !sec.xmlinit && site_reads_values_once(sec.site))
    form_values = split_and_normalize(r->pool, post_data, site_decoding(sec.site));
  FormValuesScope form_scope(post_data, form_values);
  const bool alike_when_decoded = form_values != nullptr && splits_alike_when_decoded(post_data);
  if (json.arg_text != nullptr) {
    // Inspected through its leaves: the body itself is neither decoded nor
    // tested against the URL-encoding policy.
    post_data = json.arg_text;
  } else if (!sec.xmlinit) {
    // In place: a second body-sized buffer would cost more to fill than
    // the block copy saves.
    const bool decoded = normalization(post_data, check_flag(sec.site), sec.site->bytes) != nullptr;
    if (!decoded && check_flag(sec.site)) {
      record_url_encoding_violation(post_data);
      return FILTER_DENY;
    }
    if (decoded && alike_when_decoded) form_scope.alike_after_decoding();
  }
  sec.arg_str = post_data;
  sec.mr = mr;
  sec.host = host;
  sec.use_x_forwarded_for = site_list->use_x_forwarded_for;
  const int verdict = request_check_all_rules(r, &sec);
  if (sec.xmlinit) xml_fini();
  return verdict;
}

namespace {

// Installs the loop's value cache for the duration of one loop.
// The records are kept per nesting depth for the process, so that the
// prefilter's memos reuse their storage instead of allocating per phase.
class PhaseValuesScope {
 public:
  PhaseValuesScope() : outer_(phase_values) {
    static std::vector<std::unique_ptr<PhaseValues>> kept;
    if (depth_ == kept.size()) kept.push_back(std::make_unique<PhaseValues>());
    PhaseValues& values = *kept[depth_++];
    values.ready = false;
    values.arg_str = nullptr;
    values.args = nullptr;
    values.memo.generation = 0;
    values.whole_texts.generation = 0;
    values.headers_text.generation = 0;
    values.unparsed_uri.generation = 0;
    values.form_values.generation = 0;
    values.plans_known = false;
    values.header_lookups.clear();
    phase_values = &values;
  }
  ~PhaseValuesScope() {
    --depth_;
    phase_values = outer_;
  }

 private:
  static inline size_t depth_ = 0;
  PhaseValues* outer_;
};

int check_rules(request_rec* r, sec_t* sec);

}  // namespace

extern "C" int request_check_all_rules(request_rec* r, sec_t* sec) {
  const PhaseValuesScope values;
  return check_rules(r, sec);
}

namespace {

// Request-flood protection runs once per phase, before the first rule that
// is not a whitelist rule.
int decide_request_rule(request_rec* r, sec_t* sec, void* state) {
  bool& flood_checked = *static_cast<bool*>(state);
  if (flood_checked || std::strcmp(rule_category, kWhitelistCategory) == 0) return request_check_one_rule(r, sec);
  flood_checked = true;
  return flood_check(r->connection) == 1 ? FILTER_DENY : request_check_one_rule(r, sec);
}

int check_rules(request_rec* r, sec_t* sec) {
  const ssite_t* site = sec->site;
  bool flood_checked = false;
  return run_rule_list(r, sec, site->request_rules, site->request_num, kRequestTexts, decide_request_rule,
                       &flood_checked);
}

// The texts a location stands for, as far as ruling a search out goes.
enum TextKind : uint8_t {
  kWholeTexts,      // the request line and the argument text
  kHeadersText,     // the request headers as one text
  kArgumentValues,  // the phase's argument values
  kFormValues,      // a form body's values split before decoding, else the argument values
  kXmlValues,       // XML element values: texts only with an XML body
  kUnparsedUri,     // the URI as received
  kHeaderValue,     // one request header's value
  kOther,           // anything else: the search is not ruled out
};

TextKind text_kind_of(const location_t& location, const ssearch_t& search) {
  switch (location.location_id) {
    case TEXT_FIRST_REQUEST_LINE:
    case TEXT_PARAMETERS: return kWholeTexts;
    case TEXT_REQUEST_HEADERS: return kHeadersText;
    case TEXT_PARAMETERS_VALUES: return uses_detection(search) ? kFormValues : kArgumentValues;
    case TEXT_REQUEST_XML_VALUE:
    case TEXT_REQUEST_XML_VALUES: return kXmlValues;
    case TEXT_UNPARSED_URI: return kUnparsedUri;
    case TEXT_REQUEST_HEADER_VALUE: return kHeaderValue;
    default: return kOther;
  }
}

// Under "any" a rule decides only through a search that matches. When every
// search is plain (an inverse one matches where its pattern is absent) and
// the prefilter rules each out at each of its locations, the rule gives no
// decision and the walk over its searches and locations is spared. The
// walk ends undecided at a search that did not compile: what follows it
// does not count. A rule repeats one pattern per location, so the checks
// are the distinct pairs of requirement and kind of text.
void make_plan(const srule_t& rule, const bw::prefilter::RuleView& view, bw::prefilter::RulePlan& plan) {
  plan.made = true;
  plan.walk = true;
  plan.checks.assign(nullptr, 0);
  if (rule.operator_ != E_any || rule.searches == nullptr) return;
  std::vector<bw::prefilter::RulePlan::Check> checks;
  for (size_t i = 0; i < rule.searches_num; ++i) {
    const ssearch_t& search = rule.searches[i];
    if (!search.compiled_ok) break;
    if (search.inverse) return;
    const bw::prefilter::Requirement requirement = view.requirement(i);
    for (size_t l = 0; l < search.location_num && search.location; ++l) {
      const TextKind kind = text_kind_of(search.location[l], search);
      if (kind == kOther) return;
      const bool known = std::any_of(checks.begin(), checks.end(), [&](const auto& c) {
        return c.requirement == requirement && c.kind == kind;
      });
      if (!known) checks.push_back({requirement, kind});
    }
  }
  plan.checks.assign(checks.data(), checks.size());
  plan.walk = false;
}

// Whether a search needing `requirement` may match the texts of `kind`.
// The first question of a phase about a kind makes its memo; the others
// are answered from it.
bool may_match_texts(request_rec* r, const sec_t* sec, bw::prefilter::Requirement requirement, uint8_t kind) {
  PhaseValues* values = phase_values;
  switch (kind) {
    case kHeaderValue:
      // A value absent from the request is inspected as the empty text,
      // which meets no requirement either.
      if (headers_text_source != r) return true;
      [[fallthrough]];  // answered by the headers text, which holds every value
    case kHeadersText: {
      if (values->headers_text.generation != 0)
        return bw::prefilter::memo_may_meet(values->headers_text, requirement);
      const char* texts[] = {http_headers};
      return bw::prefilter::may_match_any(sec->site, requirement, texts, 1, values->headers_text);
    }
    case kWholeTexts: {
      if (values->whole_texts.generation != 0) return bw::prefilter::memo_may_meet(values->whole_texts, requirement);
      const char* texts[] = {sec->url_ok, sec->arg_str};
      return bw::prefilter::may_match_any(sec->site, requirement, texts, 2, values->whole_texts);
    }
    case kFormValues:
      if (const args_t* once = form_values_for(sec->xmlinit ? nullptr : sec->arg_str))
        return once->num > 0 &&
               bw::prefilter::may_match_values(sec->site, requirement, once->ptrs, once->num, values->form_values);
      [[fallthrough]];  // no form body: such searches read the argument values
    case kArgumentValues: {
      if (values->ready && values->arg_str == sec->arg_str && values->memo.generation != 0)
        return bw::prefilter::memo_may_meet(values->memo, requirement);
      const args_t* args = phase_argument_values(r, sec);
      if (args == nullptr || args->num == 0) return false;  // not available
      return bw::prefilter::may_match_values(sec->site, requirement, args->ptrs, args->num, values->memo);
    }
    case kXmlValues: return sec->xmlinit != 0;
    case kUnparsedUri: {
      if (values->unparsed_uri.generation != 0) return bw::prefilter::memo_may_meet(values->unparsed_uri, requirement);
      const char* texts[] = {r->unparsed_uri};
      return bw::prefilter::may_match_any(sec->site, requirement, texts, 1, values->unparsed_uri);
    }
    default: return true;
  }
}

// The plan of the rule being evaluated: found by its position among the
// loop's plans once made, through plan_of until then.
bw::prefilter::RulePlan* plan_of_rule(PhaseValues& values, const sec_t* sec) {
  if (!values.plans_known) {
    values.plans = bw::prefilter::request_plans_of(sec->site);
    values.plans_known = true;
  }
  if (bw::prefilter::RulePlan* plan = values.plans.made_for(sec->rule)) return plan;
  return bw::prefilter::plan_of(sec->site, sec->rule);
}

bool rule_cannot_decide(request_rec* r, const sec_t* sec) {
  if (phase_values == nullptr) return false;
  bw::prefilter::RulePlan* plan = plan_of_rule(*phase_values, sec);
  if (plan == nullptr) return false;
  if (!plan->made) make_plan(*sec->rule, bw::prefilter::RuleView(sec->site, sec->rule), *plan);
  if (plan->walk) return false;
  for (const bw::prefilter::RulePlan::Check& check : plan->checks)
    if (may_match_texts(r, sec, check.requirement, check.kind)) return false;
  return true;
}

}  // namespace

extern "C" int request_check_one_rule(request_rec* r, sec_t* sec) {
  if (rule_cannot_decide(r, sec)) return FILTER_NONE;
  return check_rule_searches(r, sec, request_check_one_search);
}

extern "C" int request_check_one_search(request_rec* r, sec_t* sec) {
  const ssearch_t* search = sec->search;
  for (size_t i = 0; i < search->location_num && search->location; ++i) {
    sec->location = &search->location[i];
    const int v = request_check_one_location(r, sec);
    if (v != FILTER_NONE) return v;
  }
  return FILTER_NONE;
}
