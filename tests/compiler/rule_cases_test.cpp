// Each rule of a shipped profile against its own cases, kept beside it in
// the profile's rule sources: the attacks it must refuse and the ordinary
// text the whole profile must let through, each value in a query
// parameter, a form field and a JSON field. The case table is made from
// the sources at build time (tools/rulesrc/rulesrc.py cases).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler_test_support.h"
#include "engine/config/profile_writer.h"
#include "engine/inspection/prefilter.h"
#include "engine/inspection/rule_eval.h"
#include "http_cases.h"
#include "profile_eval.h"
#include "value_forms.h"
#include "tools/bwcompile/installation.h"

namespace bw::compiler_test {
namespace {

struct RuleCase {
  std::string rule, verdict, form, origin;
  HttpCase request;
};

std::string unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

std::vector<RuleCase> read_cases(const std::string& path) {
  std::vector<RuleCase> out;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = split_tabs(line);
    if (f.size() < 6) {
      ADD_FAILURE() << path << ": malformed case line: " << line;
      continue;
    }
    RuleCase c{f[0], f[1], f[2], f[3], {}};
    c.request.name = f[0];
    c.request.method = f[4];
    c.request.target = f[5];
    if (f.size() > 6 && !f[6].empty()) {
      std::string headers = f[6];
      size_t at = 0;
      while (at <= headers.size()) {
        const size_t end = std::min(headers.find("\\n", at), headers.size());
        const std::string h = unescaped(headers.substr(at, end - at));
        const size_t colon = h.find(':');
        if (colon != std::string::npos) {
          const size_t value = h.find_first_not_of(' ', colon + 1);
          c.request.headers.emplace_back(h.substr(0, colon), value == std::string::npos ? "" : h.substr(value));
        }
        at = end + 2;
      }
    }
    if (f.size() > 7) c.request.body = unescaped(f[7]);
    out.push_back(std::move(c));
  }
  return out;
}

void check_profile(const std::string& folder, const std::string& cases_path) {
  TempDir dir;
  bw::compiler::SiteSettings settings;
  bw::compiler::RuleSet rules;
  bw::compiler::Diagnostics diag;
  ASSERT_TRUE(bw::compiler::compile_site(folder + "/site.xml", folder + "/rules.xml", "default", true, &settings,
                                         &rules, diag))
      << ::testing::PrintToString(diag.errors());
  EXPECT_TRUE(diag.warnings().empty()) << ::testing::PrintToString(diag.warnings());
  const bw::compiler::SiteProfile compiled(settings, rules);
  std::string error;
  ASSERT_EQ(write_site_profile(dir.path("0.smf"), compiled.site(), &error), 0) << error;
  LoadedModel model;
  ASSERT_TRUE(model.load_site(dir.path("0.smf")));

  const std::vector<RuleCase> cases = read_cases(cases_path);
  ASSERT_FALSE(cases.empty()) << cases_path;
  for (const RuleCase& c : cases) {
    // The match prefilter spares work and changes no verdict, also where
    // searches transform their texts.
    bw::prefilter::set_enabled(false);
    const Verdict unfiltered = evaluate_request(model.get(), c.request);
    bw::prefilter::set_enabled(true);
    const Verdict v = evaluate_request(model.get(), c.request);
    EXPECT_TRUE(v == unfiltered) << c.origin << " " << c.rule << " (" << c.form << "): prefilter changed "
                                 << unfiltered.subcategory << " to " << v.subcategory;
    if (c.verdict == "refuse") {
      EXPECT_EQ(v.code, FILTER_DENY) << c.origin << " " << c.rule << " (" << c.form << "): let through\n  "
                                     << c.request.method << " " << c.request.target << " " << c.request.body;
    } else {
      EXPECT_NE(v.code, FILTER_DENY) << c.origin << " " << c.rule << " (" << c.form << "): refused by "
                                     << v.subcategory << " on '" << v.matched_text << "'\n  " << c.request.method
                                     << " " << c.request.target << " " << c.request.body;
    }
  }
}

// BW_RULE_CASES_PROFILE and BW_RULE_CASES point the test at a profile
// folder and case table being written, before they replace the shipped ones.
TEST(RuleCases, ThoroughProfile) {
  const char* folder = std::getenv("BW_RULE_CASES_PROFILE");
  const char* cases = std::getenv("BW_RULE_CASES");
  check_profile(folder ? folder : source_path("profiles/thorough"), cases ? cases : BW_THOROUGH_CASES);
}

// The thorough rules, then the strict profile's own. Its table holds every
// refuse case of both and the allow cases of its own rules only: the
// thorough rules' allow cases say what thorough lets through, and strict
// refuses some of that on purpose.
TEST(RuleCases, StrictProfile) { check_profile(source_path("profiles/strict"), BW_STRICT_CASES); }

// The match prefilter changes no verdict of the strict profile (every rule
// of the thorough one and more, transformed searches among them) on the
// attack and ordinary lines kept in tests/data: each line in a query
// parameter, a form field, a nested JSON field and two headers.
TEST(RuleCases, PrefilterChangesNoVerdictOnTheCorpusCopies) {
  TempDir dir;
  bw::compiler::SiteSettings settings;
  bw::compiler::RuleSet rules;
  bw::compiler::Diagnostics diag;
  const std::string folder = source_path("profiles/strict");
  ASSERT_TRUE(bw::compiler::compile_site(folder + "/site.xml", folder + "/rules.xml", "default", true, &settings,
                                         &rules, diag));
  const bw::compiler::SiteProfile compiled(settings, rules);
  std::string error;
  ASSERT_EQ(write_site_profile(dir.path("0.smf"), compiled.site(), &error), 0) << error;
  LoadedModel model;
  ASSERT_TRUE(model.load_site(dir.path("0.smf")));

  size_t compared = 0, refused = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(source_path("tests/data/protection-corpus"))) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<HttpCase> forms = value_forms(line);
      forms[2].body = "{\"a\": {\"q\": " + json_string(line) + "}, \"n\": [1, \"x\"]}";
      forms.push_back(HttpCase{"headers", "GET", "/case", {{"Referer", line}, {"User-Agent", line}}, {}, 0});
      for (const HttpCase& c : forms) {
        bw::prefilter::set_enabled(false);
        const Verdict unfiltered = evaluate_request(model.get(), c);
        bw::prefilter::set_enabled(true);
        const Verdict v = evaluate_request(model.get(), c);
        ++compared;
        refused += v.code == FILTER_DENY;
        ASSERT_TRUE(v == unfiltered) << entry.path().filename() << " (" << c.name << "): " << line << "\n  "
                                     << unfiltered.subcategory << " without the prefilter, " << v.subcategory
                                     << " with it";
      }
    }
  }
  EXPECT_GT(compared, 20000u);
  EXPECT_GT(refused, compared / 4);  // both outcomes occur
}

}  // namespace
}  // namespace bw::compiler_test
