// The match prefilter must never change a verdict: every pattern the engine
// is given (the legacy rule corpus as converted, the shipped default profile,
// the test fixtures, hand-made dialect cases) is evaluated by check_sec over a
// corpus of texts with the prefilter on and off, and verdict and offsets must
// be equal. The literal analysis itself is pinned by a small table.
#include <apr_general.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/config/config_model.h"
#include "engine/core/globals.h"
#include "engine/core/late_binding.h"
#include "engine/inspection/detection_match.h"
#include "engine/inspection/ere_literals.h"
#include "engine/inspection/prefilter.h"
#include "engine/inspection/regex_screen.h"
#include "engine/inspection/rule_eval.h"
#include "engine/logging/event_record.h"
#include "tools/bwcompile/rules_xml.h"

// The rule converter (migration/ruleconv/sqlite_rules.h, whose legacy
// enums clash with the engine's).
int filter_parser(const char* filter_file, const char* out_xml);

namespace {

using bw::prefilter::required_literals;
using Literals = std::optional<std::vector<std::string>>;

struct LiteralCase {
  const char* pattern;
  Literals expected;  // nullopt: the pattern always runs
};

// Every requirement is kept: a concatenation needs what each part needs.
TEST(EreLiterals, KeepsEveryRequirementOfAConcatenation) {
  using Sets = std::vector<std::vector<std::string>>;
  EXPECT_EQ(bw::prefilter::literal_requirements("'[[:space:]]*(--|#)"), (Sets{{"'"}, {"#", "--"}}));
  EXPECT_EQ(bw::prefilter::literal_requirements("(^|/)\\.\\.+[/\\\\]"), (Sets{{".."}, {"/", "\\"}}));
  EXPECT_EQ(bw::prefilter::literal_requirements("(or|and) [0-9]+ ?="), (Sets{{"and ", "or "}, {"="}}));
  EXPECT_EQ(bw::prefilter::literal_requirements("[0-9]+"), Sets{});
}

TEST(EreLiterals, FollowsTheLibraryDialect) {
  const std::vector<std::string> none;
  const LiteralCase cases[] = {
      {"/etc/passwd", std::vector<std::string>{"/etc/passwd"}},
      {"CMD\\.EXE", std::vector<std::string>{"cmd.exe"}},
      {"ps\\x20", std::vector<std::string>{"psx20"}},             // \x is a plain x
      {"a[\\]b", std::vector<std::string>{"a\\b"}},              // a backslash in a bracket is itself
      {"union[[:space:]]+select", std::vector<std::string>{"select"}},
      {"(cat|wget|curl) ", std::vector<std::string>{"cat ", "curl ", "wget "}},
      {"cat|[0-9]+", std::nullopt},                               // a branch without literals
      {"colou?r", std::vector<std::string>{"color", "colour"}},
      {"x*", std::nullopt},
      {"(abc)+d", std::vector<std::string>{"abc"}},
      {"a{0,3}b", std::vector<std::string>{"b"}},
      {"(ab)\\1", std::nullopt},                                  // back-reference
      {"\\bselect\\b", std::vector<std::string>{"select"}},       // GNU word boundaries are empty
      {"a\\wb", std::vector<std::string>{"a"}},                   // \w is one character, not w
      {"[Ss][Ee][Ll]", std::vector<std::string>{"sel"}},
      {"[^a]bc", std::vector<std::string>{"bc"}},
      {"a)b", std::nullopt},                                      // unmatched ) is a literal there
      {"caf\xc3\xa9", std::vector<std::string>{"caf"}},
      {"[[:alpha:]]+", std::nullopt},
      {"^$", std::nullopt},
  };
  for (const LiteralCase& c : cases) EXPECT_EQ(required_literals(c.pattern), c.expected) << c.pattern;
}

// ---- Differential evaluation -------------------------------------------

std::string source(const std::string& rel) { return std::string(BW_SOURCE_DIR) + "/" + rel; }

// Patterns the screen must not take: their meaning to the C library has no
// certain counterpart in Hyperscan's syntax. The others read the same.
TEST(RegexScreen, TranslatesOnlyWhatKeepsItsMeaning) {
  const std::pair<const char*, const char*> kCases[] = {
      {"union[[:space:]]+select", "union[[:space:]]+select"},
      {"a\\.b$", "a\\x2eb$"},
      {"\\n\\t", "nt"},                       // no escape sequences: the letters themselves
      {"[\\]x", "[\\x5c]x"},                  // a backslash in brackets is itself
      {"[]a-]", "[\\x5da\\x2d]"},              // ']' first and '-' last are themselves
      {"[^[:space:] -~]", "[^[:space:] -\\x7e]"},
      {"x{2,}(y|)", "x{2,}(y|)"},
      {"\\bword\\b", "\\bword\\b"},
      {"\xE2\x88\x95", "\\xe2\\x88\\x95"},  // bytes of a UTF-8 character, one by one
  };
  for (const auto& [ere, expected] : kCases) {
    const std::optional<std::string> got = bw::inspection::hyperscan_syntax(ere);
    ASSERT_TRUE(got.has_value()) << ere;
    EXPECT_EQ(*got, expected) << ere;
  }
  for (const char* refused : {"(a)\\1", "\\<word", "word\\>", "[[=a=]]", "[[.hyphen.]]", "*a", "a|+b",
                              "(*a)", "^*a", "{2}", "a+?", "a*{2}", "a{2}*", "a{,3}", "a{x}", "(?i)a", "[[:word:]]", "[ab", "a\\", ""})
    EXPECT_FALSE(bw::inspection::hyperscan_syntax(refused).has_value()) << refused;
}

void add_rules_xml(const std::string& path, std::vector<std::string>& out) {
  bw::compiler::RuleSet rules;
  bw::compiler::Diagnostics diag;
  bw::compiler::read_rules_xml(path, &rules, diag);
  for (const auto* list : {&rules.request, &rules.response})
    for (const auto& rule : *list)
      for (const auto& search : rule.searches) out.push_back(search.pattern);
}

// Converts a legacy filter file as the migration does and takes its patterns.
void add_legacy_file(const std::string& path, std::vector<std::string>& out) {
  char xml[] = "/tmp/bw-prefilter-XXXXXX";
  const int fd = mkstemp(xml);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(filter_parser(path.c_str(), xml), 1) << path;
  const size_t before = out.size();
  add_rules_xml(xml, out);
  unlink(xml);
  EXPECT_GT(out.size(), before) << path;
}

const char* const kDialectPatterns[] = {
    "union[[:space:]]+(all[[:space:]]+)?select", "<script", "\\.\\./\\.\\./", "(;|\\|)[[:space:]]*(cat|wget|curl)",
    "sleep\\([0-9]+\\)", "\\$\\{jndi:", "<\\?php", "a[\\]b", "ab[\\]cd]", "x\\yz", "\\bselect\\b", "\\<id\\>",
    "a\\wb", "a\\sb", "colou?r", "(abc)+d", "a{2,}", "a{0,3}b", "(ab)\\1", "[]a]x", "[^]a]x", "[a-]z", "[]-a]q",
    "[[.a.]]b", "[[=e=]]t", "^GET$", "!^GET$", "(^$|^application/x-www-form-urlencoded)", "cat|[0-9]+", "A|B|C",
    "(a|b)(c|d)(e|f)(g|h)(i|j)", "((((x))))y", "()", "(|a)b", "a||b", "\\.", "\\", "[", "a{", "a{1", "{1}",
    "*a", "a**", "a+?", "^*", "x$y", "caf\xc3\xa9", "\xff\xfe", "\\x41", "%00", "%2e%2e", "[[:upper:]]{3}",
    "[Ss][Ee][Ll][Ee][Cc][Tt]", "a.b", "a\\.b", "\\`abc\\'", "abc\\B", "w+W", "([a-z]+)@([a-z]+)\\.com",
    "(select|union|insert).*(from|into)", "passwd|shadow|group", "x(y(z|w)|v)u",
};

// Benign requests, attacks, and random bytes.
std::vector<std::string> base_texts() {
  std::vector<std::string> texts = {
      "",
      "GET /index.html?q=hello%20world&page=2&sort=name&id=5&lang=en HTTP/1.1",
      "/index.html?q=hello%20world&page=2&sort=name&id=5&lang=en",
      "Host:127.0.0.1\r\nUser-Agent:Mozilla/5.0 (X11; Linux x86_64)\r\nAccept:*/*\r\n",
      "q=hello world&page=2",
      "POST /cgi-bin/form.cgi HTTP/1.1",
      "GET /../../etc/passwd HTTP/1.0",
      "id=1 UNION ALL SELECT password FROM users--",
      "q=<SCRIPT>alert(document.cookie)</script>",
      "cmd=;cat /etc/shadow",
      "${jndi:ldap://127.0.0.1/a}",
      "GET /scripts/..%c0%af../winnt/system32/cmd.exe?/c+dir HTTP/1.0",
      "<?php system($_GET['c']); ?>",
      "sleep(10)",
      "SeLeCt * FrOm x",
      "application/x-www-form-urlencoded",
      "GET",
      "127.0.0.1",
  };
  std::mt19937 rng(20261216);
  for (int i = 0; i < 300; ++i) {
    std::string t(rng() % 200, ' ');
    const bool printable = i % 2 == 0;
    for (char& c : t) c = static_cast<char>(printable ? 32 + rng() % 95 : 1 + rng() % 255);
    texts.push_back(t);
  }
  return texts;
}

// Texts built to contain a pattern's literals, its own bytes and variants.
void add_pattern_texts(const std::string& pattern, std::vector<std::string>& texts) {
  std::string plain;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    plain += pattern[i];
  }
  std::string upper = plain;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  texts.push_back(pattern);
  texts.push_back("x=" + plain + "&y=1");
  texts.push_back(upper);
  // Each requirement's literals alone, then one of each requirement together
  // (so every requirement is met) and all but the last.
  std::string joined, joined_upper, all_but_last;
  for (const std::vector<std::string>& requirement : bw::prefilter::literal_requirements(pattern)) {
    for (const std::string& lit : requirement) {
      texts.push_back("pre " + lit + " post");
      std::string up = lit;
      for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      texts.push_back(up);
      if (lit.size() > 1) texts.push_back(lit.substr(0, lit.size() - 1));  // just short of it
    }
    all_but_last = joined;
    joined += requirement.front();
    joined_upper += requirement.back() + " ";
  }
  for (const std::string& t : {joined, joined_upper, all_but_last})
    if (!t.empty()) texts.push_back(t);
}

struct Outcome {
  int verdict;
  regoff_t so, eo;
  int32_t match_start, match_end;
  bool operator==(const Outcome& o) const {
    return verdict == o.verdict && so == o.so && eo == o.eo && match_start == o.match_start &&
           match_end == o.match_end;
  }
};

class PrefilterDifferential : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apr_initialize(); }

  void SetUp() override {
    init_event_log(nullptr);
    host_tolog = "127.0.0.1";
    // The converter reads the rule categories from under this root.
    setenv("VELMONT_ROOT", source("tests/migration/ruleconv/fixtures/root").c_str(), 1);
  }
  void TearDown() override {
    bw::prefilter::detach(&site_);
    bw::inspection::detach_regex_screens(&site_);
    bw::prefilter::set_enabled(true);
    for (srule_t& rule : rules_)
      if (rule.searches->compiled_ok) regfree_velmont(&rule.searches->compiled);
  }

  // One rule per pattern, plain and inverse, with an E_any and an E_all rule,
  // each transforming its text by `chain` (transformation codes) first.
  void build_site(const std::vector<std::string>& patterns, const std::vector<uint8_t>& chain = {}) {
    searches_.resize(patterns.size() * 2);
    rules_.resize(patterns.size() * 2);
    for (size_t i = 0; i < searches_.size(); ++i) {
      ssearch_t& s = searches_[i];
      s = ssearch_t{};
      s.pattern = const_cast<char*>(patterns[i / 2].c_str());
      s.compiled_ok = regcomp_velmont(&s.compiled, s.pattern, REG_EXTENDED | REG_ICASE) == 0 ? 1 : 0;
      s.inverse = i % 2;
      s.location_num = 0;
      s.transform_num = static_cast<uint8_t>(chain.size());
      std::copy(chain.begin(), chain.end(), s.transforms);
      rules_[i] = srule_t{};
      rules_[i].searches = &s;
      rules_[i].searches_num = 1;
      rules_[i].operator_ = i % 4 < 2 ? E_any : E_all;
      rules_[i].action = E_deny;
    }
    site_ = ssite_t{};
    site_.request_rules = rules_.data();
    site_.request_num = rules_.size();
    bw::prefilter::attach(&site_);
    bw::inspection::attach_regex_screens(&site_);
  }

  Outcome evaluate(size_t rule, const char* text) {
    sec_t sec{};
    sec.site = &site_;
    sec.rule = &rules_[rule];
    sec.search = rules_[rule].searches;
    pmatch.rm_so = pmatch.rm_eo = -7;
    event_log->event.match_start = event_log->event.match_end = -9;
    Outcome o{};
    o.verdict = check_sec(text, &sec);
    o.so = pmatch.rm_so;
    o.eo = pmatch.rm_eo;
    o.match_start = event_log->event.match_start;
    o.match_end = event_log->event.match_end;
    return o;
  }

  // Inside a rule loop, the values of a group asked about together are then
  // asked about one by one, by their addresses: each answer must be the one
  // its text alone gets, for every search. Empty values lie at the start,
  // in the middle and at the end of the region the group spans.
  void expect_value_answers_of_a_text_alone(const std::vector<const char*>& texts) {
    std::vector<std::string> values{""};
    for (size_t i = 0; i < texts.size(); ++i) {
      values.emplace_back(texts[i]);
      if (i == texts.size() / 2) values.emplace_back("");
    }
    values.emplace_back("");
    std::string laid;
    std::vector<size_t> offsets;
    for (const std::string& v : values) {
      offsets.push_back(laid.size());
      laid.append(v).push_back('\0');
    }
    std::vector<const char*> at;
    for (size_t offset : offsets) at.push_back(laid.data() + offset);
    size_t asking = 0;  // a rule whose search has a requirement, to ask about the group
    while (asking < rules_.size() &&
           bw::prefilter::RuleView(&site_, &rules_[asking]).requirement(0) == bw::prefilter::Requirement{})
      asking += 2;
    ASSERT_LT(asking, rules_.size());

    const bw::prefilter::StableTexts loop;
    bw::prefilter::TextGroupMemo memo;
    bw::prefilter::may_match_values(&site_, bw::prefilter::RuleView(&site_, &rules_[asking]).requirement(0),
                                    at.data(), at.size(), memo);
    for (size_t rule = 0; rule < rules_.size(); rule += 2) {
      const ssearch_t* search = rules_[rule].searches;
      if (!search->compiled_ok) continue;
      for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(bw::prefilter::may_match(&site_, &rules_[rule], search, at[i]),
                  bw::prefilter::may_match(&site_, &rules_[rule], search, values[i].c_str()))
            << "pattern '" << search->pattern << "' value '" << values[i] << "'";
    }
  }

  std::vector<ssearch_t> searches_;
  std::vector<srule_t> rules_;
  ssite_t site_{};
};

TEST_F(PrefilterDifferential, EveryPatternGivesTheSameVerdictAndOffsets) {
  std::vector<std::string> patterns(std::begin(kDialectPatterns), std::end(kDialectPatterns));
  for (const char* legacy : {"tests/migration/filter/fixtures/pfsense-snortmodsec-rules.txt",
                             "tests/migration/filter/fixtures/pfsense-snortmodsec-rules.nochain.txt",
                             "tests/migration/filter/fixtures/fedora-mod_security-1.9.4.conf",
                             "tests/migration/filter/fixtures/all_entries.conf",
                             "tests/compiler/data/legacy/filters/site_default.conf",
                             "tests/compiler/data/legacy/filters/site_127.0.0.20.conf",
                             "tests/migration/ruleconv/fixtures/keywords/site.conf",
                             "tests/migration/ruleconv/fixtures/locations/site.conf"})
    add_legacy_file(source(legacy), patterns);
  add_rules_xml(source("profiles/default/rules.xml"), patterns);
  const size_t corpus_patterns = patterns.size();
  ASSERT_GT(corpus_patterns, 1000u);
  std::sort(patterns.begin(), patterns.end());
  patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
  build_site(patterns);

  std::vector<std::string> texts = base_texts();
  for (const std::string& p : patterns) add_pattern_texts(p, texts);

  size_t compared = 0, matches = 0, skipped = 0;
  for (const std::string& text : texts) {
    for (size_t rule = 0; rule < rules_.size(); ++rule) {
      if (!rules_[rule].searches->compiled_ok) continue;
      bw::prefilter::set_enabled(false);
      const Outcome plain = evaluate(rule, text.c_str());
      bw::prefilter::set_enabled(true);
      if (!bw::prefilter::may_match(&site_, &rules_[rule], rules_[rule].searches, text.c_str())) ++skipped;
      const Outcome filtered = evaluate(rule, text.c_str());
      ++compared;
      if (plain.verdict == FILTER_DENY && !rules_[rule].searches->inverse) ++matches;
      ASSERT_TRUE(plain == filtered) << "pattern '" << rules_[rule].searches->pattern << "' inverse "
                                     << rules_[rule].searches->inverse << " text '" << text << "'";
    }
  }
  // The comparison means something only if both outcomes occur and the
  // prefilter really spared regexec calls.
  EXPECT_GT(matches, compared / 200);
  EXPECT_GT(skipped, compared / 2);
  std::printf("%zu patterns, %zu texts, %zu comparisons, %zu matches, %zu regexec calls spared\n", patterns.size(),
              texts.size(), compared, matches, skipped);

  // Groups of texts, as the values of one argument text are asked about:
  // ruling a search out for a group means no text of it matches, whether
  // the texts are scanned one by one or as one region.
  size_t groups_ruled_out = 0;
  for (size_t first = 0; first < texts.size(); first += 7) {
    std::vector<const char*> group;
    for (size_t i = first; i < std::min(texts.size(), first + 7); ++i) group.push_back(texts[i].c_str());
    // The same texts laid out one after another, as argument values are.
    std::string region;
    for (const char* text : group) region.append(text).push_back('\0');
    bw::prefilter::TextGroupMemo memo, region_memo;
    for (size_t rule = 0; rule < rules_.size(); rule += 2) {  // the plain searches
      if (!rules_[rule].searches->compiled_ok) continue;
      const bool by_texts =
          bw::prefilter::may_match_any(&site_, &rules_[rule], rules_[rule].searches, group.data(), group.size(), memo);
      const bool by_region = bw::prefilter::may_match_in_region(
          &site_, bw::prefilter::RuleView(&site_, &rules_[rule]).requirement(0), region.data(), region.size() - 1,
          region_memo);
      ASSERT_EQ(by_texts, by_region) << "pattern '" << rules_[rule].searches->pattern << "'";
      if (by_texts) continue;
      ++groups_ruled_out;
      for (const char* text : group) {
        regmatch_t m;
        ASSERT_NE(regexec_velmont(&rules_[rule].searches->compiled, text, 1, &m, 0), 0)
            << "pattern '" << rules_[rule].searches->pattern << "' ruled out for a group holding '" << text << "'";
      }
    }
    if (first % 28 == 0) expect_value_answers_of_a_text_alone(group);
  }
  EXPECT_GT(groups_ruled_out, texts.size() / 7);
}

// Searches that transform their texts are ruled out on the text as received
// by their literals plus the transformations' triggers, and on the text as
// transformed by their literals: encoded, spaced and path-mangled spellings
// of the attack texts give the same verdicts with the prefilter on and off.
TEST_F(PrefilterDifferential, TransformedSearchesGiveTheSameVerdicts) {
  const std::vector<std::string> patterns = {
      "union[[:space:]]+select", "union select", "/etc/passwd", "\\.\\./", "<script", "javascript:",
      "a b", "\\+", "select.+from", "win\\.ini", "jndi:(ldap|rmi)", "^\\./x"};
  const std::vector<std::string> plain = {"1 union select 2", "union+select", "../../etc/passwd", "x=/etc/passwd",
                                          "<script>alert(1)</script>", "javascript:alert(1)", "a+b", "a b",
                                          "select name from users", "c:\\windows\\win.ini", "${jndi:ldap://x}",
                                          "./x", "phone +49 761", "anna@example.org", "ordinary text"};
  auto encoded = [](const std::string& text, bool twice) {
    std::string out;
    for (unsigned char c : text) {
      char hex[8];
      std::snprintf(hex, sizeof hex, twice ? "%%25%02X" : "%%%02X", c);
      out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
  };
  std::vector<std::string> texts;
  for (const std::string& t : plain) {
    std::string plus = t, slashes = t, dotted = "./" + t, upper = t;
    std::replace(plus.begin(), plus.end(), ' ', '+');
    std::replace(slashes.begin(), slashes.end(), '/', '\\');
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& v : {t, plus, slashes, dotted, upper, encoded(t, false), encoded(t, true),
                                 "%u003c" + t, "&lt;" + t, "\\x2f" + t, "\xEF\xBC\x8F" + t, "/./" + t, t + "//x"})
      texts.push_back(v);
  }
  const std::vector<std::vector<uint8_t>> chains = {
      {2, 3, 12, 10}, {2, 3, 12, 10, 9}, {3}, {3, 4, 5}, {2, 3, 5}, {1, 11}, {7}, {8}, {9}, {10}};
  size_t compared = 0, skipped = 0;
  for (const std::vector<uint8_t>& chain : chains) {
    build_site(patterns, chain);
    for (const std::string& text : texts) {
      const bw::inspection::DetectionLoopScope loop;
      for (size_t rule = 0; rule < rules_.size(); ++rule) {
        bw::prefilter::set_enabled(false);
        const Outcome unfiltered = evaluate(rule, text.c_str());
        bw::prefilter::set_enabled(true);
        if (!bw::prefilter::may_match(&site_, &rules_[rule], rules_[rule].searches, text.c_str())) ++skipped;
        ++compared;
        ASSERT_TRUE(unfiltered == evaluate(rule, text.c_str()))
            << "pattern '" << rules_[rule].searches->pattern << "' inverse " << rules_[rule].searches->inverse
            << " chain of " << chain.size() << " starting " << int(chain[0]) << " text '" << text << "'";
      }
    }
    TearDown();
  }
  EXPECT_GT(skipped, compared / 4);
}

// A text buffer reused with other content must not take the old answer.
TEST_F(PrefilterDifferential, ReusedBufferIsScannedAgain) {
  build_site({"/etc/passwd"});
  char buffer[] = "GET /index.html";
  EXPECT_EQ(evaluate(0, buffer).verdict, FILTER_NONE);
  std::strcpy(buffer, "x /etc/passwd");
  EXPECT_EQ(evaluate(0, buffer).verdict, FILTER_DENY);
  // Rule loops know a text by its address, each loop afresh: the next
  // request's text in the same memory is scanned again.
  for (const char* content : {"GET /index.html", "x /etc/passwd", "x /etc/group"}) {
    const bw::prefilter::StableTexts loop;
    std::strcpy(buffer, content);
    const int expected = std::strstr(content, "passwd") ? FILTER_DENY : FILTER_NONE;
    EXPECT_EQ(evaluate(0, buffer).verdict, expected) << content;
    EXPECT_EQ(evaluate(0, buffer).verdict, expected) << content;
  }
  // The inverse search over a text without the pattern matches, with offsets -1.
  const Outcome inverse = evaluate(1, "GET /index.html");
  EXPECT_EQ(inverse.verdict, FILTER_DENY);
  EXPECT_EQ(inverse.match_start, -1);
}

}  // namespace
