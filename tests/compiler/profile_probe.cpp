// Runs values or requests through a profile folder's rules in-process, for
// whoever writes rules: much faster than a server, and the same evaluation.
//
//   profile_probe PROFILE_DIR values FILE     each line as a value: sent in a
//                                             query parameter, a form field and
//                                             a JSON field
//   profile_probe PROFILE_DIR queries FILE    each line a query string, sent as recorded
//   profile_probe PROFILE_DIR requests FILE   each line a request (http_cases format)
//   profile_probe PROFILE_DIR costs FILE      what each request rule costs alone over
//                                             the requests of FILE (http_cases format)
//
// Prints one line per input: the verdict of each form (D refused, - passed),
// the rule that refused, and the input. "costs" prints, dearest first, each
// rule's time per request beyond a profile without rules (the best of five
// rounds; the machine's load shows in the figures, their order is what counts).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "compiler_test_support.h"
#include "engine/config/profile_writer.h"
#include "engine/inspection/prefilter.h"
#include "engine/inspection/rule_eval.h"
#include "http_cases.h"
#include "value_forms.h"
#include "profile_eval.h"
#include "tools/bwcompile/installation.h"

namespace bw::compiler_test {
namespace {

// Nanoseconds per request of `rules` over `requests`, the best of five rounds.
double time_per_request(const bw::compiler::SiteSettings& settings, const bw::compiler::RuleSet& rules,
                        const std::vector<HttpCase>& requests, const TempDir& dir) {
  const bw::compiler::SiteProfile compiled(settings, rules);
  std::string error;
  if (write_site_profile(dir.path("cost.smf"), compiled.site(), &error) != 0) return -1;
  LoadedModel model;
  if (!model.load_site(dir.path("cost.smf"))) return -1;
  double best = 1e18;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    int repeats = 0;
    do {
      for (const HttpCase& c : requests) evaluate_request(model.get(), c);
      ++repeats;
    } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20));
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count() / (repeats * static_cast<double>(requests.size())));
  }
  return best;
}

int print_costs(const bw::compiler::SiteSettings& settings, const bw::compiler::RuleSet& rules,
                const std::vector<HttpCase>& requests) {
  if (requests.empty()) return 2;
  TempDir dir;
  bw::compiler::RuleSet none = rules;
  none.request.clear();
  const double base = time_per_request(settings, none, requests, dir);
  // Rules with a search the prefilter never rules out are marked: they run
  // on every request.
  const bw::compiler::SiteProfile whole(settings, rules);
  std::string error;
  LoadedModel model;
  if (write_site_profile(dir.path("all.smf"), whole.site(), &error) != 0 || !model.load_site(dir.path("all.smf")))
    return 2;
  const ssite_t& site = model.slot0();
  std::vector<std::pair<double, std::string>> costs;
  for (size_t i = 0; i < rules.request.size(); ++i) {
    bw::compiler::RuleSet alone = none;
    alone.request = {rules.request[i]};
    std::string name = rules.request[i].subcategory;
    if (i < site.request_num) {
      const srule_t& rule = site.request_rules[i];
      const bw::prefilter::RuleView view(&site, &rule);
      for (size_t s = 0; s < rule.searches_num; ++s) {
        const bw::prefilter::Requirement need = view.requirement(s);
        if (need.begin == need.end) {
          name += rule.searches[s].detector != DETECTOR_NONE ? "  (detector)" : "  (always runs)";
          break;
        }
      }
    }
    costs.emplace_back(time_per_request(settings, alone, requests, dir) - base, name);
  }
  std::sort(costs.rbegin(), costs.rend());
  std::printf("%10.0f ns\tper request without rules\n", base);
  std::printf("%10.0f ns\tall rules together\n", time_per_request(settings, rules, requests, dir) - base);
  for (const auto& [ns, name] : costs) std::printf("%10.0f ns\t%s\n", ns, name.c_str());
  return 0;
}

int run(const std::string& folder, const std::string& mode, const std::string& file) {
  TempDir dir;
  bw::compiler::SiteSettings settings;
  bw::compiler::RuleSet rules;
  bw::compiler::Diagnostics diag;
  if (!bw::compiler::compile_site(folder + "/site.xml", folder + "/rules.xml", "default", true, &settings, &rules,
                                  diag)) {
    for (const std::string& e : diag.errors()) std::cerr << e << "\n";
    return 2;
  }
  if (mode == "costs") return print_costs(settings, rules, read_http_cases(file));
  const bw::compiler::SiteProfile compiled(settings, rules);
  std::string error;
  if (write_site_profile(dir.path("0.smf"), compiled.site(), &error) != 0) {
    std::cerr << error << "\n";
    return 2;
  }
  LoadedModel model;
  if (!model.load_site(dir.path("0.smf"))) return 2;

  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "can't read " << file << "\n";
    return 2;
  }
  std::vector<HttpCase> requests;
  if (mode == "requests") requests = read_http_cases(file);
  std::string line;
  size_t next_request = 0;
  while (mode != "requests" ? static_cast<bool>(std::getline(in, line)) : next_request < requests.size()) {
    std::vector<HttpCase> forms;
    if (mode == "values") {
      forms = value_forms(line);
    } else if (mode == "queries") {
      forms = {HttpCase{"query", "GET", "/case?" + line, {}, {}, 0}};
    } else {
      forms = {requests[next_request++]};
    }
    std::string marks, by;
    for (const HttpCase& c : forms) {
      const Verdict v = evaluate_request(model.get(), c);
      const bool refused = v.code == FILTER_DENY;
      marks += refused ? 'D' : '-';
      if (refused && by.empty()) by = v.subcategory;
    }
    std::cout << marks << '\t' << (by.empty() ? "-" : by) << '\t'
              << (mode != "requests" ? line : forms[0].name + " " + forms[0].target) << '\n';
  }
  return 0;
}

}  // namespace
}  // namespace bw::compiler_test

int main(int argc, char** argv) {
  const std::string mode = argc == 4 ? argv[2] : "";
  if (mode != "values" && mode != "queries" && mode != "requests" && mode != "costs") {
    std::cerr << "usage: profile_probe PROFILE_DIR values|queries|requests|costs FILE\n";
    return 2;
  }
  return bw::compiler_test::run(argv[1], argv[2], argv[3]);
}
