// The shipped default security profile (profiles/default), compiled and
// loaded the way the engine loads it, against two request tables: attacks
// it must block and ordinary traffic it must leave alone.
#include <gtest/gtest.h>

#include "compiler_test_support.h"
#include "engine/config/profile_writer.h"
#include "engine/inspection/prefilter.h"
#include "engine/inspection/rule_eval.h"
#include "http_cases.h"
#include "profile_eval.h"
#include "tools/bwcompile/installation.h"

namespace bw::compiler_test {
namespace {

using namespace bw::compiler;

// The shipped profile is compiled once per suite and written to 0.smf in a temporary folder. Each
// test then loads that file into its own fresh two-slot model, so one test cannot see changes
// another made to a loaded record.
class DefaultProfile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    SiteSettings settings;
    RuleSet rules;
    Diagnostics diag;
    std::string folder = source_path("profiles/default");
    // Any compile error stops the suite setup, and any warning fails it too.
    ASSERT_TRUE(compile_site(folder + "/site.xml", folder + "/rules.xml", "default", true, &settings, &rules, diag))
        << ::testing::PrintToString(diag.errors());
    EXPECT_TRUE(diag.warnings().empty()) << ::testing::PrintToString(diag.warnings());
    compiled_ = new SiteProfile(settings, rules);
    std::string error;
    ASSERT_EQ(write_site_profile(dir_->path("0.smf"), compiled_->site(), &error), 0) << error;
  }
  // The statics are created with new in SetUpTestSuite and freed here, because the fixture object
  // itself is rebuilt for every test.
  static void TearDownTestSuite() {
    delete compiled_;
    delete dir_;
  }

  // Loading into slot 0 marks the record as the default profile, the way the engine holds the
  // default.
  void SetUp() override { ASSERT_TRUE(model_.load_site(dir_->path("0.smf"))); }

  static inline TempDir* dir_ = nullptr;
  static inline SiteProfile* compiled_ = nullptr;
  LoadedModel model_;
};

// Besides field-by-field equality, every request-rule search must report compiled_ok. That means
// the engine's own regex compiler accepts each pattern the compiler wrote.
TEST_F(DefaultProfile, LoadsAsCompiledAndEveryPatternCompilesInTheEngine) {
  const ssite_t& site = model_.slot0();
  expect_same_site(compiled_->site(), site, "default profile");
  ASSERT_GT(site.request_num, 0u);
  for (size_t i = 0; i < site.request_num; ++i)
    for (size_t j = 0; j < site.request_rules[i].searches_num; ++j)
      EXPECT_EQ(site.request_rules[i].searches[j].compiled_ok, 1) << site.request_rules[i].subcategory;
}

TEST_F(DefaultProfile, BlocksEveryAttack) {
  auto cases = read_http_cases(source_path("tests/compiler/data/attacks.txt"));
  // The lower bound catches a data file that is missing or cut short, which would otherwise let
  // the loop pass with nothing checked.
  EXPECT_GE(cases.size(), 60u);
  for (const HttpCase& c : cases) {
    Verdict v = evaluate_request(model_.get(), c);
    EXPECT_EQ(v.code, FILTER_DENY) << "attacks.txt:" << c.line << " " << c.name << " passed";
  }
}

TEST_F(DefaultProfile, PassesOrdinaryTraffic) {
  auto cases = read_http_cases(source_path("tests/compiler/data/benign.txt"));
  EXPECT_GE(cases.size(), 60u);
  for (const HttpCase& c : cases) {
    Verdict v = evaluate_request(model_.get(), c);
    // Any verdict except deny counts as passing. On failure the message names the subcategory of
    // the rule that blocked.
    EXPECT_NE(v.code, FILTER_DENY) << "benign.txt:" << c.line << " " << c.name << " blocked by " << v.subcategory;
  }
}

// The match prefilter only spares work: every request of both tables, and
// each of them with its attack text moved into other places, ends with the
// same verdict, rule and match with the prefilter on and off.
TEST_F(DefaultProfile, PrefilterChangesNoVerdict) {
  std::vector<HttpCase> cases = read_http_cases(source_path("tests/compiler/data/attacks.txt"));
  for (const HttpCase& c : read_http_cases(source_path("tests/compiler/data/benign.txt"))) cases.push_back(c);
  const size_t tables = cases.size();
  // tables is fixed before the loop, so only the original cases are copied and the variants
  // appended below are not copied again. Each case gains one variant with its target as a header
  // value and one with it as a form-encoded body field.
  for (size_t i = 0; i < tables; ++i) {
    HttpCase in_header = cases[i];
    in_header.headers.emplace_back("X-Note", in_header.target);
    cases.push_back(in_header);
    HttpCase in_body = cases[i];
    in_body.method = "POST";
    in_body.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    in_body.body = "note=" + in_body.target + "&x=1";
    cases.push_back(in_body);
  }
  for (const HttpCase& c : cases) {
    // Each case is evaluated twice against the same loaded model, prefilter off and then on. The
    // last call leaves the prefilter enabled.
    bw::prefilter::set_enabled(false);
    const Verdict plain = evaluate_request(model_.get(), c);
    bw::prefilter::set_enabled(true);
    const Verdict filtered = evaluate_request(model_.get(), c);
    EXPECT_TRUE(plain == filtered) << c.name << " line " << c.line << ": " << plain.subcategory << " vs "
                                   << filtered.subcategory;
  }
}

}  // namespace
}  // namespace bw::compiler_test
