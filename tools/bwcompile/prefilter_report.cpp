// Prefilter report (prefilter_report.h).
#include "tools/bwcompile/prefilter_report.h"

#include <unistd.h>

#include <cstdlib>

#include "engine/config/profile_loader.h"
#include "engine/config/profile_writer.h"
#include "engine/inspection/prefilter.h"
#include "tools/bwcompile/keyword_report.h"

namespace bw::compiler {
namespace {

// Patterns longer than this are cut in the report: a 250-byte pattern shows as its first 100 bytes
// followed by "...".
constexpr size_t kShownPattern = 100;

// A search the prefilter can never skip. Its requirement range is empty (begin equals end) when
// the pattern demands no literal text.
bool always_runs(const bw::prefilter::RuleView& view, size_t search) {
  const bw::prefilter::Requirement need = view.requirement(search);
  return need.begin == need.end;
}

// The reason is chosen by a fixed precedence: a detector comes first, then inverse, and only then
// the pattern itself. So an inverse search that names a detector is reported for its detector. A
// null pattern is shown as empty.
std::string why(const ssearch_t& search) {
  switch (search.detector) {
    case DETECTOR_SQL: return "asks the sql detector";
    case DETECTOR_HTML: return "asks the html detector";
    case DETECTOR_SHELL: return "asks the shell detector";
    default: break;
  }
  if (search.inverse) return "an inverse search matches where its pattern is absent";
  std::string pattern = printable(search.pattern != nullptr ? search.pattern : "");
  if (pattern.size() > kShownPattern) pattern = pattern.substr(0, kShownPattern) + "...";
  return "its pattern requires no literal text: '" + pattern + "'";
}

// A rule is ruled out when one of its searches is (all of them must
// match) or when every one is (any may match).
std::string unskippable_reason(const srule_t& rule, const bw::prefilter::RuleView& view) {
  // `first` holds the reason of the first search that always runs; `open` counts every such
  // search.
  std::string first;
  size_t open = 0;
  for (size_t s = 0; s < rule.searches_num; ++s) {
    if (!always_runs(view, s)) continue;
    ++open;
    if (first.empty()) first = why(rule.searches[s]);
  }
  // Worked case: an "all" rule with 3 searches, 1 of them open, gives 1 < 3, so it is skippable.
  // An "any" rule with the same searches is not skippable and reports that search's reason.
  const bool skippable = rule.operator_ == E_all ? open < rule.searches_num : open == 0;
  // A rule with no searches would count as unskippable under "all" (0 < 0 is false), so it is
  // excluded explicitly.
  return skippable || rule.searches_num == 0 ? std::string() : first;
}

}  // namespace

// Writes the rules to a temporary profile, loads it with the engine's loader, and reports on the
// request rules of the site at index 1 of the loaded model.
std::string prefilter_report(const RuleSet& rules, const std::string& where) {
  // The prefilter is built by the engine's loader from compiled patterns:
  // the profile goes through a file, as it does to a server.
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkstemp rewrites the trailing XXXXXX in place,
  // which is why the string's own buffer is passed.
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bwcompile-report-XXXXXX";
  const int fd = ::mkstemp(path.data());
  // Only the unique name is needed: the descriptor is closed at once and the profile is written by
  // path.
  if (fd < 0) return where + ": no prefilter report: cannot create a temporary file\n";
  ::close(fd);
  std::string error;
  ssites_t model{};
  // The steps short-circuit, so each runs only if the one before it succeeded. Only
  // write_site_profile fills `error`; later failures get the generic message.
  const bool loaded = write_site_profile(path, SiteProfile(SiteSettings{}, rules).site(), &error) == 0 &&
                      init_site_slots(&model) == 0 && load_smf(&model, path.c_str(), /*is_dsp=*/0) >= 0;
  ::unlink(path.c_str());
  if (!loaded) {
    // The model is released on both the failure path and the normal path.
    release_model(&model);
    return where + ": no prefilter report: " + (error.empty() ? "the profile does not load" : error) + "\n";
  }
  const ssite_t& site = model.sites[1];
  std::string out;
  size_t count = 0;
  // Only request rules are examined. The number printed is the rule's position in request_rules.
  for (size_t i = 0; i < site.request_num; ++i) {
    const srule_t& rule = site.request_rules[i];
    const std::string reason = unskippable_reason(rule, bw::prefilter::RuleView(&site, &rule));
    if (reason.empty()) continue;
    ++count;
    out += "runs on every request: " + std::string(rule.subcategory != nullptr ? rule.subcategory : "") + " (rule " +
           std::to_string(i) + "): " + reason + "\n";
  }
  // The count line is always written, even when the count is 0.
  out += where + ": " + std::to_string(count) + " of " + std::to_string(site.request_num) +
         " request rule(s) run on every request; the prefilter rules the others out when their texts lack what "
         "the patterns require\n";
  release_model(&model);
  return out;
}

}  // namespace bw::compiler
