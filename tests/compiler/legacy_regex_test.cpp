// Keywords of the earlier regex dialect against their translation: what
// PCRE2 (standing in for the earlier release's Perl-style engine, linked
// into this test only) matches case-insensitively must be what the C
// library's regexec matches with the translated expression, the way the
// engine compiles it (extended, case-insensitive).
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <regex.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <optional>
#include <string>
#include <vector>

#include "compiler_test_support.h"
#include "tools/bwcompile/legacy_regex.h"
#include "tools/bwcompile/rules_xml.h"

namespace bw::compiler_test {
namespace {

using bw::compiler::RegexTranslation;
using bw::compiler::translate_legacy_regex;
using Outcome = RegexTranslation::Outcome;

// Null when PCRE2 does not compile `re`.
std::optional<bool> perl_matches(const std::string& re, const std::string& text) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re.data()), re.size(), PCRE2_CASELESS, &error,
                                   &offset, nullptr);
  if (code == nullptr) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  pcre2_code_free(code);
  return rc >= 0;
}

// Null when the C library does not compile `re`.
std::optional<bool> posix_matches(const std::string& re, const std::string& text) {
  regex_t compiled;
  if (::regcomp(&compiled, re.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) return std::nullopt;
  const bool found = ::regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  ::regfree(&compiled);
  return found;
}

std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<%02x>", c);
      out += buf;
    }
  }
  return out;
}

// Both engines give `expected` on `text`: the table itself is checked
// against PCRE2, so a wrong expectation cannot hide a wrong translation.
void expect_same_meaning(const std::string& keyword, const std::string& text, bool expected) {
  RegexTranslation t = translate_legacy_regex(keyword);
  const std::string what = "keyword '" + shown(keyword) + "' -> '" + shown(t.pattern) + "' on '" + shown(text) + "'";
  ASSERT_NE(t.outcome, Outcome::untranslatable) << what << ": " << t.problem;
  EXPECT_EQ(perl_matches(keyword, text), std::optional<bool>(expected)) << what << " (PCRE2)";
  EXPECT_EQ(posix_matches(t.pattern, text), std::optional<bool>(expected)) << what << " (regexec)";
}

struct Case {
  const char* keyword;
  const char* text;
  bool match;
};

// Rows come in pairs where it matters: a text the keyword must match and
// one that the C library reading the keyword as written would get wrong.
const Case kEquivalent[] = {
    // Byte escapes, which match nothing when left as written.
    {"a\\x20b", "a b", true},
    {"a\\x20b", "ax20b", false},
    {"ps\\x20", "PS aux", true},
    {"\\x{41}", "a", true},
    {"\\x4g", "\x04g", true},
    {"ref\\x3Cscript\\x20language\\x3D\\x22Javascript", "ref<SCRIPT language=\"javascript", true},
    {"/\\.\\.\\xc0\\xaf\\.\\./", "/..\xc0\xaf../", true},
    {"/\\.\\.\\xc0\\xaf\\.\\./", "/..\xc0../", false},
    {"/\\.\\.\\x255c\\.\\.", "/..%5c..", true},
    {"/\\.\\.\\x255c\\.\\.", "/..\\..", false},
    {"/campus\\?\\x0a", "/campus?\n", true},
    {"\\012x", "\nx", true},
    {"\\o{101}", "A", true},
    // Bytes that are special in an ERE stay literal.
    {"\\x2e\\.asp", "..asp", true},
    {"\\x2e\\.asp", "x.asp", false},
    {"/\\x3f\\.jsp", "/?.jsp", true},
    {"/\\x3f\\.jsp", "/.jsp", false},
    {"\\x5e", "a^b", true},
    {"\\x5e", "ab", false},
    {"a\\x7cb", "a|b", true},
    {"a\\x7cb", "b", false},
    {"\\x5c", "\\", true},
    {"\\x5b\\x5d", "[]", true},
    {"\\x28\\x29", "()", true},
    {"x\\x2a", "x*", true},
    {"x\\x2a", "x", false},
    {"\\x24x", "$x", true},
    {"\\x7b2\\x7d", "{2}", true},
    // Control escapes.
    {"a\\tb", "a\tb", true},
    {"a\\tb", "atb", false},
    {"\\r\\n", "\r\n", true},
    {"\\f\\e\\a", "\f\x1b\a", true},
    {"\\cA", "\x01", true},
    // Class escapes.
    {"id=\\d+", "id=42", true},
    {"id=\\d+", "id=d", false},
    {"\\D", "5", false},
    {"a\\sb", "a\x0b" "b", true},
    {"a\\sb", "asb", false},
    {"\\S", " \t", false},
    {"^\\w+$", "abc_9", true},
    {"^\\w+$", "ab-c", false},
    {"\\W", "-", true},
    {"\\h", "\t", true},
    {"\\h", "\n", false},
    {"\\v", "\n", true},
    {"\\V", "\n", false},
    {"a\\Nb", "a\nb", false},
    {"a\\Nb", "a.b", true},
    // Escaped ordinary bytes are the bytes, even those the C library would
    // read as word or buffer anchors.
    {"\\/etc\\/passwd", "/etc/passwd", true},
    {"a\\-b", "a-b", true},
    {"\\;id", ";id", true},
    {"\\;id", "id", false},
    {"window\\.open\\(\\\"x\\\"", "window.open(\"x\"", true},
    {"\\<script", "<script>", true},
    {"\\<script", "a script", false},
    {"x\\>", "x>", true},
    {"x\\>", "x", false},
    {"it\\'s", "it's", true},
    {"it\\'s", "its", false},
    {"a\\`", "a`", true},
    {"a\\`", "a", false},
    {"\\]", "]", true},
    {"\\}", "}", true},
    {"a\\{2\\}", "a{2}", true},
    {"\\Qa.b*\\E", "a.b*", true},
    {"\\Qa.b*\\E", "axbb", false},
    {"a\\E\\.b", "a.b", true},
    // Classes: a backslash is literal in a POSIX bracket.
    {"[\\d]", "5", true},
    {"[\\d]", "d", false},
    {"[\\w.]+@", "a.b@", true},
    {"[^\\s]", " ", false},
    {"[\\x41-\\x43]", "b", true},
    {"[\\x41-\\x43]", "d", false},
    {"[\\]]", "]", true},
    {"[\\]]", "\\", false},
    {"[\\n]", "\n", true},
    {"[\\n]", "n", false},
    {"[a\\-z]", "-", true},
    {"[a\\-z]", "m", false},
    {"[\\^a]", "^", true},
    {"[\\b]", "\b", true},
    {"[\\b]", "b", false},
    {"[\\.]", ".", true},
    {"[\\.]", "\\", false},
    {"[^\\x00-\\x1f]", "a", true},
    {"[^\\x00-\\x1f]", "\x01", false},
    {"[\\x80-\\xff]", "\xe9", true},
    {"[\\x80-\\xff]", "e", false},
    {"[[:alpha:]\\d]+$", "ab12", true},
    {"[\\[:]x", ":x", true},
    {"[\\[:]x", "[x", true},
    {"[\\[:]x", "x", false},
    // Range ends are folded by a case-insensitive C library.
    {"[0-z]", "_", true},
    {"[0-z]", "~", false},
    {"[Z-a]", "\\", true},
    {"[Z-a]", "b", false},
    // Groups Perl writes its own way.
    {"(?:ab)+c", "ababc", true},
    {"(?:ab)+c", "ac", false},
    {"(?i)abc", "ABC", true},
    {"(?i:x)y", "XY", true},
    // Anchors.
    {"\\Ax", "xa", true},
    {"\\Ax", "ax", false},
    {"x\\z", "ax", true},
    {"x\\z", "xa", false},
    // A "{" that is no quantifier is a literal to Perl.
    {"a{2}", "aa", true},
    {"a{2}", "a", false},
    {"a{2,}b", "aaab", true},
    {"a{", "a{", true},
    {"{x}", "{x}", true},
    {"a{,2}", "a{,2}", true},
    {"a{,2}", "a", false},
};

TEST(LegacyRegex, TranslationMatchesWhatTheEarlierDialectMatched) {
  for (const Case& c : kEquivalent) expect_same_meaning(c.keyword, c.text, c.match);
}

// Every one-byte text against keywords whose meaning is a set of bytes:
// the whole set, not only the bytes a table row happens to try.
TEST(LegacyRegex, ByteSetsAgreeOnEveryByte) {
  std::vector<std::string> keywords = {
      "\\d",      "\\D",       "\\s",          "\\S",           "\\w",        "\\W",      "\\h",
      "\\H",      "\\v",       "\\V",          "[\\]\\\\^-]",   "[^\\]\\\\^-]", "[\\^]",    "[\\^\\-]",
      "[\\^\\[]", "[\\[.=]",   "[\\x00-\\x2f]", "[\\x80-\\xff]", "[[:punct:]\\d]", "[^\\w\\s]", "[\\--\\/]",
      "[\\]-a]",  "[+-\\]]",   "[^\\x00]",  "[0-z]", "[^0-z]", "[A-z]", "[\\x20-\\x7e]",
  };
  for (int b = 1; b < 256; ++b) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", b);
    keywords.push_back(hex);
  }
  for (const std::string& k : keywords) {
    RegexTranslation t = translate_legacy_regex(k);
    ASSERT_NE(t.outcome, Outcome::untranslatable) << k << ": " << t.problem;
    for (int b = 1; b < 256; ++b) {
      const std::string text(1, static_cast<char>(b));
      ASSERT_EQ(perl_matches(k, text), posix_matches(t.pattern, text))
          << "keyword '" << shown(k) << "' -> '" << shown(t.pattern) << "' on byte " << b;
    }
  }
}

TEST(LegacyRegex, WhatBothDialectsReadAlikeIsKeptByteForByte) {
  const char* const kKept[] = {
      "union.+select", "^GET$", "\\.\\./", "a{3,}", "[/\\\\]", "[[:alnum:]_\\\\]+", "\\$\\{?ifs\\}?",
      "\\(\\)[[:space:]]*\\{[^}]*;", "[^&]*", "(a|b)?c\\+\\+", "\\[x\\]", "\\|", "\\^",
  };
  for (const char* k : kKept) {
    RegexTranslation t = translate_legacy_regex(k);
    EXPECT_EQ(t.outcome, Outcome::unchanged) << k << " -> " << t.pattern << " " << t.problem;
    EXPECT_EQ(t.pattern, k);
  }
}

// The shipped profile is written for the engine; read as the earlier
// dialect it must still mean the same, so copying its rules into a
// converted file, or dropping its regex="posix" mark, changes nothing.
TEST(LegacyRegex, ShippedDefaultProfileNeedsNoTranslation) {
  xmlDocPtr doc = xmlReadFile(source_path("profiles/default/rules.xml").c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("//keyword"), ctx);
  ASSERT_TRUE(found != nullptr && found->nodesetval != nullptr);
  ASSERT_GT(found->nodesetval->nodeNr, 10);
  for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
    xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[i]);
    const std::string keyword = bw::compiler::unescape_keyword(reinterpret_cast<const char*>(text));
    xmlFree(text);
    RegexTranslation t = translate_legacy_regex(keyword);
    EXPECT_EQ(t.outcome, Outcome::unchanged) << keyword << " -> " << t.pattern << " " << t.problem;
  }
  xmlXPathFreeObject(found);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
}

struct Untranslatable {
  const char* keyword;
  const char* problem;  // part of the reason
};

TEST(LegacyRegex, WhatPosixCannotSayIsKeptAsWrittenWithTheReason) {
  const Untranslatable kCases[] = {
      {"a(?=b)", "look-ahead"},
      {"a(?!b)", "negative look-ahead"},
      {"(?<=a)b", "look-behind"},
      {"(?<!a)b", "negative look-behind"},
      {"(?>a+)b", "atomic group"},
      {"(?<n>a)", "name"},
      {"(?s).", "options"},
      {"(*UTF)a", "backtracking verb"},
      {"a.*?b", "lazy quantifier"},
      {"a+?", "lazy quantifier"},
      {"a??", "lazy quantifier"},
      {"a{2,3}?", "lazy quantifier"},
      {"a++", "possessive quantifier"},
      {"(a)\\1", "back-reference"},
      {"(?<n>a)\\k<n>", "name"},
      {"\\bselect\\b", "word boundary"},
      {"a\\Bb", "non-boundary"},
      {"a\\Z", "\\Z"},
      {"\\Ga", "\\G"},
      {"\\p{L}", "Unicode property"},
      {"\\x00\\.jsp", "NUL byte"},
      {"[\\x00]", "NUL byte"},
      {"\\x{100}", "above \\xff"},
      {"\\o12", "without braces"},
      {"\\i", "unknown escape"},
      {"[\\d-z]", "range with a class"},
      {"[z-a]", "out of order"},
      {"[a", "unterminated class"},
      {"[[.a.]]", "collating element"},
  };
  for (const Untranslatable& c : kCases) {
    RegexTranslation t = translate_legacy_regex(c.keyword);
    EXPECT_EQ(t.outcome, Outcome::untranslatable) << c.keyword << " -> " << t.pattern;
    EXPECT_EQ(t.pattern, c.keyword);
    EXPECT_NE(t.problem.find(c.problem), std::string::npos) << c.keyword << ": " << t.problem;
    EXPECT_NE(t.problem.find("at offset"), std::string::npos) << c.keyword << ": " << t.problem;
  }
}

}  // namespace
}  // namespace bw::compiler_test
