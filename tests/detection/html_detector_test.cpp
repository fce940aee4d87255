// The html detector: every attack line of the corpus is refused or listed
// with its reason, everything ordinary passes, and each place a value may be
// put (element text, the three attribute quotings, a URL, a style) is judged
// by the browser's rules, in every spelling, on any bytes.
//
// Corpus lines are fed as the engine may see them: as written, and, when
// query-string encoding changes the line (percent escapes, '+' for a blank),
// decoded once as a query value is. A line counts as caught when either view
// is refused: its percent escapes are sometimes the sender's encoding
// (%3Cscript%3E) and sometimes part of the payload itself (a data: URL's
// %3Csvg%3E), and the engine sees whichever the attacker sent.
#include "engine/detection/html_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/detection/html_detector_chars.h"
#include "tests/detection/ordinary_texts.h"

namespace bw::detection {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string query_decode(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 && hex_digit(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i] == '+' ? ' ' : raw[i];
    }
  }
  return out;
}

bool refused(const std::string& text) {
  Finding why;
  return detect_html(text, &why);
}

bool refused_in_either_view(const std::string& line) { return refused(line) || refused(query_decode(line)); }

struct CorpusLine {
  std::string file;
  int number;
  std::string text;
};

const std::string kAttackDir = std::string(BW_DETECTION_CORPUS) + "/xss-injection";

// Every file of the attack folder, so that a file added later is judged too.
std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kAttackDir))
    if (entry.is_regular_file() && entry.path().extension() == ".txt") files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  return files;
}

// Non-empty lines (an empty line is no payload), CR of CRLF files dropped.
std::vector<CorpusLine> read_lines(const std::string& file) {
  std::vector<CorpusLine> lines;
  std::ifstream in(kAttackDir + "/" + file, std::ios::binary);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back({file, number, line});
  }
  return lines;
}

struct LetThrough {
  std::map<std::string, std::string> lines;  // corpus line -> reason
  std::set<std::string> files;               // whole files
  std::vector<std::string> errors;
};

LetThrough read_let_through() {
  LetThrough list;
  std::ifstream in(BW_HTML_LET_THROUGH, std::ios::binary);
  if (!in) list.errors.push_back("cannot read " BW_HTML_LET_THROUGH);
  std::string reason;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.rfind("# ", 0) == 0) continue;
    if (line.rfind("## ", 0) == 0) {
      reason = line.substr(3);
    } else if (reason.empty()) {
      list.errors.push_back("entry before any reason: " + line);
    } else if (line.rfind("@file ", 0) == 0) {
      list.files.insert(line.substr(6));
    } else if (!list.lines.emplace(line, reason).second) {
      list.errors.push_back("listed twice: " + line);
    }
  }
  return list;
}

TEST(HtmlDetectorCorpus, EveryAttackLineIsRefusedOrListed) {
  const LetThrough list = read_let_through();
  ASSERT_TRUE(list.errors.empty()) << list.errors.front();
  size_t total = 0;
  std::vector<std::string> missed;
  for (const std::string& file : corpus_files()) {
    const std::vector<CorpusLine> lines = read_lines(file);
    EXPECT_FALSE(lines.empty()) << "no lines in " << file;
    for (const CorpusLine& line : lines) {
      ++total;
      if (list.files.count(line.file) || list.lines.count(line.text)) continue;
      if (!refused_in_either_view(line.text))
        missed.push_back(line.file + ":" + std::to_string(line.number) + ": " + line.text);
    }
  }
  EXPECT_GT(total, 2000u);
  std::string report;
  for (const std::string& m : missed) report += "  " + m.substr(0, 200) + "\n";
  EXPECT_TRUE(missed.empty()) << missed.size() << " attack lines let through and not listed:\n" << report;
}

// The list only shrinks: an entry that is no longer in the corpus, or that
// the detector now refuses, has to go.
TEST(HtmlDetectorCorpus, ListedLinesAreInTheCorpusAndStillLetThrough) {
  const LetThrough list = read_let_through();
  ASSERT_TRUE(list.errors.empty()) << list.errors.front();
  std::set<std::string> corpus;
  for (const std::string& file : corpus_files())
    for (const CorpusLine& line : read_lines(file)) corpus.insert(line.text);
  for (const std::string& file : list.files) {
    const std::vector<CorpusLine> lines = read_lines(file);
    EXPECT_FALSE(lines.empty()) << "listed file not in the corpus: " << file;
    for (const CorpusLine& line : lines)
      EXPECT_FALSE(refused_in_either_view(line.text)) << "now refused, unlist " << file << ": " << line.text;
  }
  for (const auto& [line, reason] : list.lines) {
    EXPECT_TRUE(corpus.count(line)) << "listed line not in the corpus: " << line;
    EXPECT_FALSE(refused_in_either_view(line)) << "now refused, unlist: " << line;
  }
}

TEST(HtmlDetectorOrdinary, OrdinaryTextsPass) {
  for (std::string_view text : testing::kOrdinaryTexts) {
    Finding why;
    EXPECT_FALSE(detect_html(text, &why)) << text << "\n  refused: " << why.reason;
  }
}

TEST(HtmlDetectorOrdinary, RecordedQueryValuesPass) {
  std::ifstream in(std::string(BW_DETECTION_CORPUS) + "/legitimate/query-strings.txt");
  ASSERT_TRUE(in) << "no recorded query strings";
  size_t values = 0;
  for (std::string line; std::getline(in, line);) {
    for (size_t from = 0; from <= line.size();) {
      size_t amp = line.find('&', from);
      if (amp == std::string::npos) amp = line.size();
      const std::string pair = line.substr(from, amp - from);
      const size_t eq = pair.find('=');
      const std::string value = query_decode(eq == std::string::npos ? pair : pair.substr(eq + 1));
      Finding why;
      EXPECT_FALSE(detect_html(value, &why)) << value << "\n  refused: " << why.reason;
      ++values;
      from = amp + 1;
    }
  }
  EXPECT_GT(values, 10000u);
}

// A refused case names what must decide it; a passed case sits close to an
// attack and shows the boundary.
struct Case {
  const char* text;
  const char* reason;  // a part of the expected reason, nullptr: must pass
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Finding why;
    const bool hit = detect_html(c.text, &why);
    if (c.reason == nullptr) {
      EXPECT_FALSE(hit) << c.text << "\n  refused: " << why.reason;
    } else {
      EXPECT_TRUE(hit) << c.text << "\n  let through, expected: " << c.reason;
      if (hit) {
        EXPECT_NE(std::strstr(why.reason, c.reason), nullptr) << c.text << "\n  reason: " << why.reason;
      }
    }
  }
}

TEST(HtmlDetector, HandlersOnAnyElementWithTheTokenizersSeparators) {
  expect_cases({
      {"<img src=x onerror=alert(1)>", "text: handler @onerror"},
      {"<x-custom onpointerenter=go()>", "handler"},
      {"<svg/onload=alert(1)>", "handler"},
      {"<img/src='x'onerror=alert(1)>", "handler"},            // no blank after a closing quote
      {"<x 1=\">\" onxxx=1", "handler"},                          // '>' inside a quoted value
      {"<img src=x onerror\n=\nalert(1)>", "handler"},            // blanks around '='
      {"<x\vonclick=go()>", "handler"},                           // old IE took a vertical tab for a blank
      {"<svg><x:y ev:onload=go()>", "handler"},                   // a namespace prefix
      {"<img src=`x`onerror=alert(1)>", "handler"},               // old IE's backtick quotes
      {"<x onxxx=1", "handler"},                                  // the page's markup closes the tag
      {"<a href=x>A</a><b title=\"<img src=x onerror=alert(1)>\">", "handler"},  // markup in a value
      {"<!-- <img src=x onerror=alert(1)> -->", "handler"},       // a comment hides nothing
      {"<x onxxx>", nullptr},                                     // no '=': no handler
      {"<img src='1' onerror/=alert(0)>", nullptr},               // '/' ends the name first
      {"<svgonload=alert(1)>", nullptr},                          // one tag name
      {"<p online=yes one=1 on=2>", nullptr},                     // words, not events
      {"<BODY onload!#$%&()=alert(1)>", nullptr},                 // junk in the name
  });
}

TEST(HtmlDetector, ValuesThatBreakOutOfAnAttribute) {
  expect_cases({
      {"x\" onmouseover=\"alert(1)", "attr\": handler @onmouseover"},
      {"\"autofocus/onfocus=alert(1)//", "attr\": handler"},
      {"x' onmouseover='alert(1)", "attr': handler"},
      {"x onmouseover=alert(1)", "attr: handler"},
      {"x\" style=\"x:expression(alert(1))", "attr\": style expression()"},
      {"x\" src=\"javascript:alert(1)", "attr\": javascript: URL"},
      {"\"><svg onload=alert(1)>", "text: handler"},
      {"She said \"hello\" and left", nullptr},
      {"it's \"fine\" = ok", nullptr},
      {"we were online = yes", nullptr},
      {"a = b and c = d", nullptr},
      {"x=1 > 0 onclick", nullptr},
  });
}

TEST(HtmlDetector, UrlsThatRunScriptAfterTheBrowsersPreprocessing) {
  expect_cases({
      {"javascript:alert(1)", "url: javascript: URL"},
      {"JaVaScRiPt:alert`1`", "url: javascript: URL"},
      {" \x01\x1f javascript:alert(1)", "url: javascript: URL"},  // leading blanks and controls dropped
      {"java\tscr\nipt:alert(1)", "url: javascript: URL"},       // tab and newline vanish from the scheme
      {"javascript&colon;alert&lpar;1&rpar;", "url: javascript: URL"},
      {"&#106;avascript&#58alert(1)", "url: javascript: URL"},   // numeric references without ';'
      {"&#x6A;&#x61;vascript:location=name", "url: javascript: URL"},
      {"javascript:%61lert%281%29", "url: javascript: URL"},     // the body is percent-decoded
      {"feed:javascript:alert(1)", "url: javascript: URL"},
      {"vbscript:msgbox(1)", "url: vbscript: URL"},
      {"data:text/html,<b>hi</b>", "url: data: URL of a document"},
      {"data:application/xhtml+xml;base64,PGI+", "url: data: URL of a document"},
      {"data:application/x-anything;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==", "data: URL holding script markup"},
      {"<a href=\"data:image/svg+xml,%3Csvg onload=alert(1)%3E\">x</a>", "data: URL holding script markup"},
      {"javascript:void(0)", nullptr},
      {"javascript: the good parts", nullptr},
      {"javascript&colonalert(1)", nullptr},  // named references need ';' unless legacy
      {"https://example.com/?next=javascript:alert(1)", nullptr},
      {"data:image/png;base64,PHNjcmlwdD4=", nullptr},  // an image is never read as markup
      {"<img src=\"data:image/svg+xml;base64,PHN2ZyB4bWxucz0naHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmcnLz4=\">", nullptr},
      {"Meeting at 10:30 (room 5)", nullptr},
      {"data: 1, 2, 3", nullptr},
  });
}

TEST(HtmlDetector, StylesThatRunScript) {
  expect_cases({
      {"<div style=\"width: expression(alert(1))\">", "text: style expression() @style"},
      {"<div style=\"x:expr/**/ession(alert(1))\">", "style expression()"},
      {"<div style=\"x:\\65xpression(alert(1))\">", "style expression()"},
      {"<div style=\"x:&#101;xpression(alert(1))\">", "style expression()"},
      {"<div style=\"x:\xef\xbd\x85xpression(alert(1))\">", "style expression()"},  // full-width e
      {"<a style='no\\xss:noxss(\"*//*\");xss:ex/*X*//*/*/pression(alert(1))'>", "style expression()"},
      {"<x style=\"behavior: url(x.htc)\">", "style behavior or binding"},
      {"<x style=\"beh&#x41;vior:url(#default#time2)\">", "style behavior or binding"},
      {"<style>b{-moz-binding:url(http://x/y.xml#z)}</style>", "style behavior or binding"},
      {"<div style=\"background:url('java\\73 cript:alert(1)')\">", "script URL in style"},
      {"<style>@im\\port'\\ja\\vasc\\ript:alert(1)';</style>", "script URL in style"},
      {"width:1px;x:expression(alert(1))", "css: style expression()"},
      {"<p style=\"color: red; background: url('/a.png') no-repeat\">x</p>", nullptr},
      {"<style>p.note{margin:0 /* comment */; font:12px/1.5 Arial}</style>", nullptr},
      {"Behavior: excellent (A+)", nullptr},
      {"the expression (x+1) is fine", nullptr},
  });
}

TEST(HtmlDetector, ElementsThatRunScriptOrLoadIt) {
  expect_cases({
      {"<script>alert(1)</script>", "script element"},
      {"<script>x</script>", "script element"},  // any closed content runs
      {"<script src=//evil.example/x.js></script>", "script with a source"},
      {"<svg><script href=data:,alert(1) />", "script with a source"},
      {"<svg><x><script>alert&#40;1&#41;</x>", "script element"},  // SVG decodes references in script
      {"'><script/1='", "unclosed script tag"},
      {"<html:script>alert(1)</html:script>", "script element"},
      {"<iframe src=\"https://evil.example/\">", "frame with a source"},
      {"<iframe srcdoc=\"&lt;img src=x onerror=alert(1)&gt;\">", "handler @srcdoc"},
      {"<embed src=x.swf>", "plugin element"},
      {"<object data=\"x.pdf\"></object>", "plugin element"},
      {"<base href=\"//evil.example/\">", "base href"},
      {"<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">", "javascript: URL @meta"},
      {"<meta http-equiv=\"refresh\" content=\"0; URL=http://;URL=javascript:alert(1);\">", "javascript: URL"},
      {"<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-7\">", "UTF-7 charset"},
      {"<link rel=import href=x.html>", "link rel=import"},
      {"<style type=\"text/javascript\">alert(1)</style>", "style of script type"},
      {"<xml id=i src=x.xml></xml>", "XML data island"},
      {"<?import namespace=\"t\" implementation=\"#default#time2\">", "behavior import"},
      {"<span datasrc=#i datafld=c dataformatas=html></span>", "data binding as HTML"},
      {"<svg><set attributeName=onmouseover to=alert(1)>", "animation of a handler"},
      {"<svg><animate attributeName=href values=\"#a;javascript:alert(1)\">", "javascript: URL @values"},
      {"<form><button formaction=javascript:alert(1)>x", "javascript: URL @formaction"},
      {"use <script> tags with care", nullptr},
      {"<iframe> and <object> are elements", nullptr},
      {"<meta charset=\"utf-8\"><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", nullptr},
      {"<!--[if gte mso 9]><xml><o:OfficeDocumentSettings/></xml><![endif]-->", nullptr},
      {"<link rel=\"stylesheet\" href=\"/site.css\">", nullptr},
      {"<a href=\"mailto:desk@example.org\">write</a>", nullptr},
      {"if (a < b && c > d) { return; } std::vector<int> v; <3", nullptr},
  });
}

TEST(HtmlDetector, OtherSpellingsOfTheSameMarkup) {
  expect_cases({
      {"\\x3cscript\\x3ealert(1)\\x3c/script\\x3e", "js-unescaped text: script element"},
      {"\\u003cimg/src=x\\u0020onerror=alert(1)\\u003e", "js-unescaped text: handler"},
      {"\\74svg/onload=alert(1)\\76", "js-unescaped text: handler"},
      {"+ADw-script+AD4-alert(1)+ADw-/script+AD4-", "utf-7 text: script element"},
      {"C:\\Users\\new\\table.txt", nullptr},
      {"C++ and +ADD-ons", nullptr},
  });
  // A string literal stops at NUL, so this one is built with its length.
  const std::string with_nul("<\0script>alert(1)</script>", 26);
  Finding why;
  EXPECT_TRUE(detect_html(with_nul, &why));
  EXPECT_NE(std::strstr(why.reason, "nul-free"), nullptr) << why.reason;
}

// Values of sixteen bytes or more are searched for the bytes without which
// nothing can be found ('<', '=', ':', '&', '\\', NUL, '+') a block at a
// time, the last block overlapping the one before: each such byte is found
// at every offset, and values holding none of them (quotes and blanks
// alone) pass.
TEST(HtmlDetector, FindsTheDecidingBytesAtEveryOffset) {
  for (size_t pad = 0; pad <= 40; ++pad) {
    const std::string blanks(pad, ' '), letters(pad, 'a');
    SCOPED_TRACE(pad);
    expect_cases({
        {(blanks + "javascript:alert(1)").c_str(), "url: javascript: URL"},
        {(letters + "\" onmouseover=\"alert(1)").c_str(), "attr\": handler"},
        {(letters + " <svg onload=alert(1)>").c_str(), "text: handler"},
        {(letters + " \\x3cscript\\x3ealert(1)\\x3c/script\\x3e").c_str(), "js-unescaped"},
        {(letters + " +ADw-script+AD4-alert(1)+ADw-/script+AD4-").c_str(), "utf-7"},
        {(letters + " \"it's\" fine, isn't it?").c_str(), nullptr},
    });
    Finding why;
    EXPECT_TRUE(detect_html(letters + std::string("<\0script>alert(1)</script>", 26), &why));
  }
}

TEST(HtmlDetector, FindingPointsAtTheDecidingFragment) {
  struct Expect {
    std::string text;
    std::string fragment;
  };
  const std::vector<Expect> cases = {
      {"<p>Hello</p><img src=x onerror=alert(1)>", "onerror=alert(1)"},
      {"x\" onmouseover=\"alert(1)\" y=\"", "onmouseover=\"alert(1)\""},
      {"<b>ok</b><script src=//x/y.js></script>", "<script src=//x/y.js>"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"ab\\x3cscript\\x3ealert(1)\\x3c/script\\x3e", "\\x3cscript\\x3e"},  // traced back to the escapes
  };
  for (const Expect& c : cases) {
    Finding why;
    ASSERT_TRUE(detect_html(c.text, &why)) << c.text;
    ASSERT_LE(why.start, why.end);
    ASSERT_LE(why.end, c.text.size());
    EXPECT_EQ(c.text.substr(why.start, why.end - why.start), c.fragment) << why.reason;
  }
  // The reason is cut to fit.
  Finding why;
  ASSERT_TRUE(detect_html("<x on" + std::string(200, 'z') + "=1>", &why));
  EXPECT_LT(std::strlen(why.reason), sizeof why.reason);
  EXPECT_TRUE(detect_html("<img src=x onerror=1>", nullptr));
}

TEST(HtmlDetectorChars, AttributeReferencesAsABrowserDecodesThem) {
  const struct {
    const char* raw;
    const char* decoded;
  } cases[] = {
      {"&#106;&#x61;&#X76;", "jav"},
      {"&#0000106&#x6A", "jj"},            // padded, no ';'
      {"&colon;&Tab;&NewLine;", ":\t\n"},
      {"&lt&gt&amp&quot", "<>&\""},       // legacy names need no ';'
      {"&ltx &lt=", "&ltx &lt="},         // ...but not before a letter, digit or '='
      {"&colon &lpar", "&colon &lpar"},   // other names do
      {"&nosuch; & &# &#x;", "&nosuch; & &# &#x;"},
      {"&#0;&#xD800;&#1114112;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#x80;", "\xE2\x82\xAC"},         // the C1 range reads as windows-1252
      {"&#1;", "\x01"},
  };
  for (const auto& c : cases) {
    char out[64];
    const std::string_view decoded(out, html::decode_value(c.raw, true, out, sizeof out));
    EXPECT_EQ(decoded, c.decoded) << c.raw;
  }
  char small[3];
  EXPECT_EQ(std::string_view(small, html::decode_value("&#106;&#106;&#106;&#106;", true, small, sizeof small)), "jjj");
}

// Every prefix of an attack (a value cut anywhere) and bytes of every kind
// are judged without fault; a Finding always lies inside the text.
TEST(HtmlDetectorRobust, PrefixesAndArbitraryBytes) {
  const std::vector<std::string> attacks = {
      "<iframe srcdoc=\"&lt;svg/onload=alert(1)&gt;\" src=\"data:text/html;base64,PHNjcmlwdD4=\">",
      "<meta http-equiv=refresh content=\"0;url=data:text/html,%3Cscript%3E\">",
      "<div style=\"x:\\65xpr/*a*/ession(&#x61;)\" a=`b`onx=1><?import x=1>",
      "\\u003c\\x3c\\74+ADw-<\0x \"' onload=1",
  };
  auto check = [](const std::string& text) {
    Finding why;
    if (detect_html(text, &why)) {
      ASSERT_LE(why.start, why.end) << text;
      ASSERT_LE(why.end, text.size()) << text;
      ASSERT_LT(std::strlen(why.reason), sizeof why.reason);
    }
  };
  for (const std::string& attack : attacks)
    for (size_t size = 0; size <= attack.size(); ++size) check(attack.substr(0, size));
  const char alphabet[] = "<>/=\"'` \t\n\v\0&#;:()\\xu+-ADwscriptonejavdt%3c{}*!?[]\xef\xbd\x85\x80";
  uint32_t seed = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    seed = seed * 1103515245 + 12345;
    const size_t size = (seed >> 16) % 120;
    for (size_t i = 0; i < size; ++i) {
      seed = seed * 1103515245 + 12345;
      text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    check(text);
  }
}

// Crafted long values that would make a careless scanner go quadratic must
// still be judged in one pass each (this test would run for hours if not).
TEST(HtmlDetectorRobust, LongCraftedValuesAreJudged) {
  auto repeat = [](const std::string& unit) {
    std::string text;
    while (text.size() < (1u << 18)) text += unit;
    return text;
  };
  for (const char* unit : {"<a", "<a x='", "<script>", "<style>", "`a`b=", "&#", "\\x", "+AD", "javascript:",
                           ":", " :", "<meta http-equiv=x content=';javascript:", "<x srcdoc=\"&lt;x y=&quot;",
                           "<p title=\"<i title='", "/*", "\"", "' a"})
    detect_html(repeat(unit), nullptr);
  // Markup nested in attribute values deeper than any ordinary text goes.
  EXPECT_TRUE(detect_html(repeat("<a title=\"") + "<img src=x onerror=alert(1)>", nullptr));
  EXPECT_FALSE(detect_html(repeat("Lorem ipsum dolor sit amet, (consectetur): adipiscing elit; "), nullptr));
}

}  // namespace
}  // namespace bw::detection
