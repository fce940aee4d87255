// Each transformation against a table of inputs and the exact output,
// malformed, cut-short and overlong escapes included. Every case also runs
// through transform_view, whose no-copy answer must agree.
#include "engine/detection/transform.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace bw::detection {
namespace {

using namespace std::string_literals;

struct Case {
  std::string in;
  std::string want;
};

const std::string kFFFD = "\xEF\xBF\xBD";

void check_table(Transform t, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string out = "left over from an earlier value";
    apply_transform(t, c.in, out);
    EXPECT_EQ(out, c.want) << transform_name(t) << " of \"" << c.in << "\"";
    std::string scratch;
    EXPECT_EQ(transform_view(t, c.in, scratch), c.want) << transform_name(t) << " (view) of \"" << c.in << "\"";
  }
}

TEST(TransformNames, EveryCodeRoundTripsThroughItsName) {
  const std::vector<std::string_view> names = {
      "url-decode",   "url-decode-repeat", "url-decode-unicode", "html-entities",
      "js-escapes",   "css-escapes",       "sql-comments",       "shell-evasion",
      "path-normalize", "remove-nul",      "lowercase",          "compat-fold",
      "percent-decode"};
  ASSERT_EQ(names.size(), static_cast<size_t>(kTransformCodeMax));
  for (int code = 1; code <= kTransformCodeMax; ++code) {
    const std::optional<Transform> t = transform_from_code(code);
    ASSERT_TRUE(t) << code;
    EXPECT_EQ(static_cast<int>(*t), code);
    EXPECT_EQ(transform_name(*t), names[code - 1]);
    EXPECT_EQ(transform_from_name(names[code - 1]), t);
  }
}

TEST(TransformNames, UnknownNamesAndCodesAreRefused) {
  for (int code : {0, -1, kTransformCodeMax + 1, 255}) EXPECT_FALSE(transform_from_code(code)) << code;
  for (std::string_view name : {"", "URL-DECODE", "url-decode ", "urldecode", "base64"})
    EXPECT_FALSE(transform_from_name(name)) << name;
  EXPECT_EQ(transform_name(static_cast<Transform>(0)), "");
  std::string out;
  apply_transform(static_cast<Transform>(200), "%41", out);
  EXPECT_EQ(out, "%41");
}

TEST(Transform, UrlDecode) {
  check_table(Transform::url_decode, {
      {"", ""},
      {"plain text", "plain text"},
      {"a+b", "a b"},
      {"%41%42%2f%2F", "AB//"},
      {"%c3%a9", "\xC3\xA9"},
      {"%ff%00x", "\xFF\0x"s},
      {"%25", "%"},
      {"%2541", "%41"},  // one pass only
      // malformed and cut short: kept, decoding resumes at the next byte
      {"%", "%"},
      {"%4", "%4"},
      {"a%4g", "a%4g"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"100%", "100%"},
      {"%u0041", "%u0041"},
  });
}

TEST(Transform, UrlDecodeRepeatStopsWhenStableOrAfterEightRounds) {
  check_table(Transform::url_decode_repeat, {
      {"%2525252527", "'"},
      {"%252e%252e%252f", "../"},
      {"%2B", " "},  // '+' made by one round is a blank to the next
      {"%25%34%31", "A"},
      {"a%", "a%"},
      {"%25zz", "%zz"},
      {"nothing", "nothing"},
      // seven layers over %27 take eight rounds; eight layers stop one short
      {"%2525252525252527", "'"},
      {"%252525252525252527", "%27"},
  });
}

// A second decoding of values decoded once: the escapes go, a '+' (a
// literal one by now) stays.
TEST(Transform, PercentDecode) {
  check_table(Transform::percent_decode, {
      {"'+SLEEP(5)+'", "'+SLEEP(5)+'"},
      {"1%27%20or%20%271%27%3D%271", "1' or '1'='1"},
      {"%2527", "%27"},  // one layer only
      {"%u0027+or+1", "'+or+1"},
      {"%uD83D%uDE00", "\xF0\x9F\x98\x80"},
      {"a+b%2Bc", "a+b+c"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz+", "%zz+"},
      {"%u00", "%u00"},
      {"no escapes at all", "no escapes at all"},
  });
}

TEST(Transform, UrlDecodeUnicode) {
  check_table(Transform::url_decode_unicode, {
      {"%u0041%U0042", "AB"},
      {"%u003cscript%u003e", "<script>"},
      {"%u00e9", "\xC3\xA9"},
      {"%uff1c", "\xEF\xBC\x9C"},  // stays full width: compat-fold is a rule's own choice
      {"%uD83D%uDE00", "\xF0\x9F\x98\x80"},
      {"%41+%42", "A B"},
      // lone surrogates become U+FFFD; a broken partner is kept as written
      {"%uD83D", kFFFD},
      {"%uDE00x", kFFFD + "x"},
      {"%uD83D%u0041", kFFFD + "A"},
      {"%uD83D%uDE0", kFFFD + "%uDE0"},
      // cut short or not hex
      {"%u", "%u"},
      {"%u004", "%u004"},
      {"%u00zz", "%u00zz"},
      {"%u%41", "%uA"},
  });
}

TEST(Transform, HtmlEntitiesNamed) {
  check_table(Transform::html_entities, {
      {"&lt;script&gt;", "<script>"},
      {"&lt&gt", "<>"},
      {"&LT;&AMP", "<&"},
      {"&amp;lt;", "&lt;"},  // one pass, as a browser
      {"&ltx", "<x"},
      {"&notit;", "\xC2\xAC" "it;"},  // the longest legacy prefix wins
      {"&notin;", "\xE2\x88\x89"},
      {"&copy 2024", "\xC2\xA9 2024"},
      {"&nbsp;", "\xC2\xA0"},
      {"&colon;&Tab;&NewLine;", ":\t\n"},
      {"&hellip;", "\xE2\x80\xA6"},
      {"&nGt;", "\xE2\x89\xAB\xE2\x83\x92"},  // one byte longer than its name
      {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
      // not references: kept as written
      {"&hellip", "&hellip"},  // needs its ';'
      {"&foo;", "&foo;"},
      {"&;", "&;"},
      {"&", "&"},
      {"a & b", "a & b"},
      {"&&lt;", "&<"},
      {"?a=1&copy=2", "?a=1\xC2\xA9=2"},  // decoded as in text, not as in an attribute
  });
}

TEST(Transform, HtmlEntitiesNumeric) {
  check_table(Transform::html_entities, {
      {"&#60;&#62", "<>"},
      {"&#x3c;&#X3C&#x3E", "<<>"},
      {"&#106;&#97;&#118;&#97;", "java"},
      {"&#0000000000000000000060;", "<"},
      {"&#x000000000000003c", "<"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#128;&#x9f;", "\xE2\x82\xAC\xC5\xB8"},  // Windows-1252, as browsers read them
      {"&#x81;", "\xC2\x81"},                     // no Windows-1252 meaning: kept as U+0081
      // no character: U+FFFD
      {"&#0;", kFFFD},
      {"&#xD800;", kFFFD},
      {"&#x110000;", kFFFD},
      {"&#99999999999999999999999;", kFFFD},
      // no digits: kept as written
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#", "&#"},
      {"&#x", "&#x"},
      {"&#xg", "&#xg"},
  });
}

TEST(Transform, JsEscapes) {
  check_table(Transform::js_escapes, {
      {"\\x3cscript\\x3E", "<script>"},
      {"\\u003c\\u{3c}\\u{000000003c}", "<<<"},
      {"\\xe9\\u00e9", "\xC3\xA9\xC3\xA9"},
      {"\\u{1F600}\\uD83D\\uDE00", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"\\u{D83D}\\u{DE00}", "\xF0\x9F\x98\x80"},
      {"\\ud83d", kFFFD},
      {"\\ud83dx", kFFFD + "x"},
      {"\\74\\074\\0", "<<\0"s},
      {"\\08", "\0" "8"s},
      {"\\377\\400", "\xC3\xBF" " 0"},  // three digits only while below 256
      {"\\8\\9", "89"},
      {"\\n\\t\\r\\b\\f\\v", "\n\t\r\b\f\v"},
      {"\\'\\\"\\\\", "'\"\\"},
      {"\\a\\l\\e\\r", "ale\r"},
      {"\\\\x41", "\\x41"},
      {"a\\\nb\\\r\nc\\\rd", "abcd"},
      {"a\\\xE2\x80\xA8" "b", "ab"},
      {"\\\xC3\xA9", "\xC3\xA9"},
      // malformed or cut short: the backslash stays
      {"\\x4", "\\x4"},
      {"\\xzz", "\\xzz"},
      {"\\u004", "\\u004"},
      {"\\u{}", "\\u{}"},
      {"\\u{3c", "\\u{3c"},
      {"\\u{110000}", "\\u{110000}"},
      {"\\u{FFFFFFFFFFFFFFFFFFFF41}", "\\u{FFFFFFFFFFFFFFFFFFFF41}"},
      {"\\", "\\"},
      {"a\\", "a\\"},
  });
}

TEST(Transform, CssEscapes) {
  check_table(Transform::css_escapes, {
      {"\\3c", "<"},
      {"\\3C x", "<x"},      // the blank ends the escape
      {"\\3c  x", "< x"},    // only one
      {"\\3c\r\nx\\3c\tx\\3c\fx", "<x<x<x"},
      {"\\00003cx", "<x"},
      {"\\0000003c", kFFFD + "3c"},  // six digits at most
      {"\\65 xpression", "expression"},
      {"\\e9\\1F600", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"\\a", "\n"},
      {"java\\script", "javascript"},
      {"u\\rl\\(", "url("},
      {"\\\\", "\\"},
      {"a\\\nb\\\r\nc\\\fd", "abcd"},
      {"\\\xC3\xA9", "\xC3\xA9"},
      {"\\0", kFFFD},
      {"\\D800", kFFFD},
      {"\\110000", kFFFD},
      {"\\", "\\"},
      {"a\\", "a\\"},
  });
}

TEST(Transform, SqlComments) {
  check_table(Transform::sql_comments, {
      {"UNION/**/SELECT", "UNION SELECT"},
      {"UN/**/ION", "UN ION"},
      {"a /* x */ b", "a b"},
      {"'/**/or/**/1=1-- ", "' or 1=1"},
      {"1/*!50000UNION*/SELECT", "1 UNION SELECT"},
      {"a /*! b */ c", "a b c"},
      {"/*!1=1*/", " 1=1 "},        // too few digits for a version
      {"/*!800271 x*/", " x "},     // six-digit version
      {"x*/y", "x*/y"},
      {"a -- x\nb", "a b"},
      {"a--\tx\nb", "a b"},
      {"a--", "a"},
      {"a#x\r\nb", "a b"},
      {"a#x", "a"},
      {"1--1", "1--1"},  // arithmetic, not a comment
      {"well-known", "well-known"},
      // unterminated: removed to the end
      {"a/*x", "a "},
      {"a/*", "a "},
      {"/*/x", " "},
      {"a  \t\n\v\f\r b", "a b"},
      {"a\tb", "a b"},
      {"a\xA0\xA0" "b", "a b"},
      {"caf\xC3\xA0 x", "caf\xC3\xA0 x"},  // 0xA0 inside a UTF-8 character
      {"select a from b where c = 1", "select a from b where c = 1"},
  });
}

TEST(Transform, ShellEvasionQuotesAndEscapes) {
  check_table(Transform::shell_evasion, {
      {"c'a't /e\"t\"c/passwd", "cat /etc/passwd"},
      {"w\"h\"o\"am\"i", "whoami"},
      {"''cat\"\"", "cat"},
      {"c\\at", "cat"},
      {"c\\'at", "c'at"},
      {"\\\\", "\\"},
      {"a\\\nb", "ab"},
      {"a\\", "a\\"},
      {"w^h^o^a^m^i", "whoami"},
      {"c\"\"md", "cmd"},
      {"^^", "^"},
      {"a^", "a"},
  });
}

TEST(Transform, ShellEvasionExpansions) {
  check_table(Transform::shell_evasion, {
      {"cat$IFS/etc/passwd", "cat /etc/passwd"},
      {"cat${IFS}/etc/passwd", "cat /etc/passwd"},
      {"cat${IFS%??}/etc", "cat /etc"},
      {"cat$IFS$9/etc", "cat /etc"},
      {"c$@a$*t ${@}${*}x", "cat x"},
      {"c$1at ${12}x", "cat x"},
      {"c${u}at", "cat"},
      {"c$uat", "c"},  // one unset name, "uat"
      {"ca$()t ca``t", "cat cat"},
      {"{cat,/etc/passwd}", "cat /etc/passwd"},
      {"a;{cat,'/etc/passwd'}", "a;cat /etc/passwd"},
      // kept: set-looking names, other expansions, lists that are no word
      {"$HOME/x ${PATH:0:1} $IFSx", "$HOME/x ${PATH:0:1} $IFSx"},
      {"${u:-cat}", "${u:-cat}"},
      {"$(id) `id`", "$(id) `id`"},
      {"x{a,b} {a} {a, b}", "x{a,b} {a} {a, b}"},
      {"one, two", "one, two"},
      {"$ ${ 100$", "$ ${ 100$"},
  });
}

TEST(Transform, PathNormalize) {
  check_table(Transform::path_normalize, {
      {"a/./b", "a/b"},
      {"a//b///c", "a/b/c"},
      {"a\\b", "a/b"},
      {"a/x/../b", "a/b"},
      {"a/./../b", "b"},
      {"/var/www/../../etc/passwd", "/etc/passwd"},
      {"..\\..\\windows\\win.ini", "../../windows/win.ini"},
      // never above the start: the traversal stays in sight
      {"../../etc/passwd", "../../etc/passwd"},
      {"/../etc", "/../etc"},
      {"a/../../etc", "../etc"},
      {"/a/b/../../../etc", "/../etc"},
      // ends
      {"a/b/..", "a/"},
      {"a/..", ""},
      {"/a/..", "/"},
      {"./a", "a"},
      {"a/.", "a/"},
      {".", ""},
      {"/", "/"},
      {"//", "/"},
      {"a/b/", "a/b/"},
      {"\\\\server\\share", "/server/share"},
      // dots that are no segment of their own
      {".htaccess", ".htaccess"},
      {"a/.../b/..c/d..", "a/.../b/..c/d.."},
      {"file.txt", "file.txt"},
  });
}

TEST(Transform, RemoveNulAndLowercase) {
  check_table(Transform::remove_nul, {{"a\0b\0"s, "ab"}, {"\0"s, ""}, {"abc", "abc"}});
  check_table(Transform::lowercase, {
      {"SeLeCt", "select"},
      {"@AZ[`az{", "@az[`az{"},
      {"\xC3\x80" "B", "\xC3\x80" "b"},  // bytes from 0x80 unchanged
      // eight at a time: high bytes whose low seven bits are capitals stay
      {"\xC1\xDA\xC0\xDB" "AZ@[" "\xC1\xDA\xC0\xDB" "AZ@[", "\xC1\xDA\xC0\xDB" "az@[" "\xC1\xDA\xC0\xDB" "az@["},
      {"abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyZ",
       "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ!",
       "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz!"},
  });
}

TEST(Transform, CompatFold) {
  check_table(Transform::compat_fold, {
      {"\xEF\xBC\x9C\xEF\xBD\x93\xEF\xBD\x83\xEF\xBD\x92\xEF\xBD\x89\xEF\xBD\x90\xEF\xBD\x94\xEF\xBC\x9E",
       "<script>"},
      {"\xEF\xBC\x81\xEF\xBD\x9E", "!~"},                 // both ends of U+FF01-U+FF5E
      {"\xEF\xBC\x80\xEF\xBD\x9F", "\xEF\xBC\x80\xEF\xBD\x9F"},  // just outside
      {"a\xE3\x80\x80" "b\xC2\xA0" "c", "a b c"},
      {"\xEF\xB9\xA4\xEF\xB9\xA5", "<>"},                 // small forms
      {"\xE2\x80\xB9\xE2\x80\xBA\xCA\xBC", "<>'"},        // best-fit extras
      {"\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D", "\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D"},
      {"\xE2\x80\xA5/", "../"},
      {"\xF0\x9D\x90\xAC\xF0\x9D\x90\x9E\xF0\x9D\x90\xA5", "sel"},  // mathematical bold
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
      // overlong ASCII folded; other overlong and invalid UTF-8 kept
      {"\xC0\xBC\xE0\x80\xBC\xF0\x80\x80\xBC\xC0\xAF", "<<</"},
      {"\xE0\x82\x80", "\xE0\x82\x80"},
      {"\xEF\xBC", "\xEF\xBC"},
      {"\xC0", "\xC0"},
      {"\xEF\xBC\x41", "\xEF\xBC\x41"},
      {"\xEF\xBD\x86\xFF", "f\xFF"},
  });
}

TEST(Transform, OutputGrowsWhereAnEscapeWritesMoreThanItReads) {
  std::string css, html;
  for (int i = 0; i < 1000; ++i) css += "\\0";
  for (int i = 0; i < 1000; ++i) html += "&nGt;";
  std::string out;
  apply_transform(Transform::css_escapes, css, out);
  ASSERT_EQ(out.size(), 3000u);
  for (size_t i = 0; i < out.size(); i += 3) ASSERT_EQ(out.substr(i, 3), kFFFD) << i;
  apply_transform(Transform::html_entities, html, out);
  ASSERT_EQ(out.size(), 6000u);
  EXPECT_EQ(out.substr(5994), "\xE2\x89\xAB\xE2\x83\x92");
}

TEST(Transform, ReusedOutputKeepsItsCapacity) {
  std::string out(4096, 'x');
  const size_t capacity = out.capacity();
  for (int code = 1; code <= kTransformCodeMax; ++code) {
    apply_transform(*transform_from_code(code), "A%41", out);
    EXPECT_LE(out.size(), 4u) << code;
    EXPECT_EQ(out.capacity(), capacity) << code;
  }
}

// The prefilter trusts this promise to rule transformed searches out on the
// untransformed text. Random texts over bytes that are triggers of some
// transformation, so that those lacking a transformation's own triggers
// still hold everything else.
TEST(Transform, TextWithoutTriggersComesBackUnchanged) {
  const std::string alphabet = std::string("aZ09 .,;:/\\%+&#-*'\"$^`{}()<>=?!_~|\t\n\r\v\f") +
                               "\xA0\xC0\xC1\xC3\xCE\xE2\xE9\xEF\xF0\xBC\x80\xAE";
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  auto lower = [](std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return s;
  };
  for (int code = 1; code <= kTransformCodeMax; ++code) {
    const Transform t = *transform_from_code(code);
    int tried = 0;
    for (int round = 0; round < 200000 && tried < 2000; ++round) {
      std::string text;
      for (size_t n = next() % 12; n > 0; --n) text += alphabet[next() % alphabet.size()];
      const std::string folded = lower(text);
      bool triggered = false;
      for (std::string_view trigger : transform_triggers(t))
        triggered = triggered || folded.find(lower(std::string(trigger))) != std::string::npos;
      if (triggered) continue;
      ++tried;
      std::string out;
      const std::string result(transform_view(t, text, out));
      ASSERT_NE((t == Transform::lowercase ? folded : text).find(result), std::string::npos)
          << transform_name(t) << " made a text without its triggers into more than a part of it: " << text;
      if (transform_reads_plus_as_space(t)) {
        std::string with_plus = text + "+" + text, spaced = text + " " + text;
        ASSERT_EQ(std::string(transform_view(t, with_plus, out)), spaced) << transform_name(t) << ": " << with_plus;
      }
    }
    EXPECT_GT(tried, 100) << transform_name(t);
  }
}

}  // namespace
}  // namespace bw::detection
