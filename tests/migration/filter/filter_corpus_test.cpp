// Real filter files of the earlier release's language: what each gives.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/migration/filter/filter_test_util.h"

namespace {

// Tallies of one parsed file; commented and uncommented rules are counted apart, while the chain
// and inverse totals include both.
struct Counts {
  int rules = 0;
  int commented_rules = 0;
  int comments = 0;
  int chain_heads = 0;
  int inverse = 0;
};

Counts count(const filter_test::Parsed& parsed) {
  Counts counts;
  for (int k = 0; k < parsed.size(); ++k) {
    const t_selective& entry = parsed.entry(k);
    if (entry.type == E_COMMENT) ++counts.comments;
    // Only E_FILTER and E_SELECTIVE entries count as rules; include and section entries are
    // skipped after the comment check.
    if (entry.type != E_FILTER && entry.type != E_SELECTIVE) continue;
    ++(entry.is_commented ? counts.commented_rules : counts.rules);
    // chain and inverse are summed directly, so each rule adds its flag value to the total.
    counts.chain_heads += entry.action.chain;
    counts.inverse += entry.inverse;
  }
  return counts;
}

std::vector<int> error_lines(const std::string& err) {
  std::vector<int> lines;
  std::regex place(", line ([0-9]+)\n");
  for (std::sregex_iterator it(err.begin(), err.end(), place), end; it != end; ++it) {
    lines.push_back(std::stoi((*it)[1]) + 1);
  }
  return lines;
}

TEST(FilterCorpus, SnortRulesParseWithoutErrors) {
  auto parsed = filter_test::parse_file(BW_FILTER_FIXTURES "/pfsense-snortmodsec-rules.txt");
  EXPECT_EQ(parsed->result, 0);
  EXPECT_EQ(parsed->err, "");
  Counts counts = count(*parsed);
  EXPECT_EQ(counts.rules, 936);
  EXPECT_EQ(counts.comments, 838);
  EXPECT_EQ(counts.chain_heads, 99);
  // Escaped quotes stay inside the keyword; an escaped backslash ends one.
  std::vector<std::string> wanted = {"window\\.open\\(\\\"readme\\.eml\\\"", "xmlns\\:a=\\\"DAV\\\">",
                                     "\\.\\.\\\\", "LOCK ", " /HTTP/1\\.", "#filename=*\\.asp"};
  for (const std::string& keyword : wanted) {
    bool found = false;
    for (int k = 0; k < parsed->size() && !found; ++k) {
      const t_selective& entry = parsed->entry(k);
      found = entry.type != E_COMMENT && keyword == entry.keyword;
    }
    EXPECT_TRUE(found) << keyword;
  }

  auto nochain = filter_test::parse_file(BW_FILTER_FIXTURES "/pfsense-snortmodsec-rules.nochain.txt");
  EXPECT_EQ(nochain->err, "");
  // The same rules without chaining give 738 rules and no chain heads at all.
  EXPECT_EQ(count(*nochain).rules, 738);
  EXPECT_EQ(count(*nochain).chain_heads, 0);
}

TEST(FilterCorpus, ApacheWrappedSampleGivesItsRulesAndReportsTheRest) {
  auto parsed = filter_test::parse_file(BW_FILTER_FIXTURES "/fedora-mod_security-1.9.4.conf");
  EXPECT_EQ(parsed->result, 0);
  Counts counts = count(*parsed);
  EXPECT_EQ(counts.rules, 17);
  EXPECT_EQ(counts.chain_heads, 4);
  EXPECT_EQ(counts.inverse, 3);
  EXPECT_EQ(parsed->mods.engine, E_On);
  EXPECT_EQ(parsed->mods.scanpost, E_On);
  EXPECT_EQ(parsed->mods.check_url_encoding, E_On);
  EXPECT_EQ(parsed->mods.check_unicode_encoding, E_On);
  EXPECT_EQ(parsed->mods.low_byte, 1u);
  EXPECT_EQ(parsed->mods.default_action.status, 406u);

  // The messages are counted, not compared, so the test only checks how many there are and which
  // lines they name.
  std::vector<int> lines = error_lines(parsed->err);
  EXPECT_EQ(lines.size(), 50u) << parsed->err;
  // The wrapper, the unknown directives and the last line.
  for (int line : {3, 5, 13, 25, 28, 107}) {
    // The numbers are 1-based lines of the fixture, after the +1 in error_lines.
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "line " << line;
  }
}

}  // namespace
