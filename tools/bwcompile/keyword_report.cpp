// Keyword report and summary (keyword_report.h).
#include "tools/bwcompile/keyword_report.h"

#include <cstdio>


namespace bw::compiler {
namespace {

using Kind = KeywordNote::Kind;

// Builds one report line per note: a translated note shows the old and the new form, an
// untranslated one the keyword and its reason, and a not-compiling one the pattern and its detail.
std::string line_for(const KeywordNote& n) {
  switch (n.kind) {
    case Kind::translated:
      return "translated: " + n.where + ": '" + printable(n.keyword) + "' -> '" + printable(n.pattern) + "'\n";
    case Kind::untranslated:
      return "not translated: " + n.where + ": '" + printable(n.keyword) + "': " + n.detail + "\n";
    case Kind::not_compiling:
      return "does not compile: " + n.where + ": '" + printable(n.pattern) + "': " + n.detail + "\n";
  }
  // Reached only for a kind outside the three cases, which gives no line.
  return {};
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Keeps 0x20 through 0x7e as is; a tab becomes "<09>" and a byte 0xe9 becomes "<e9>".
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // Five chars hold "<HH>" and its terminator, since one byte prints as at most two hex
      // digits.
      char buf[5];
      std::snprintf(buf, sizeof buf, "<%02x>", c);
      out += buf;
    }
  }
  return out;
}

std::string keyword_report(const std::string& rules_xml, const RuleSet& rules, const Diagnostics& diag) {
  std::string out;
  // Groups the lines by kind while keeping the notes' order within each group, making one pass
  // over the notes per kind.
  for (Kind kind : {Kind::translated, Kind::untranslated, Kind::not_compiling})
    for (const KeywordNote& n : diag.keyword_notes())
      if (n.kind == kind) out += line_for(n);
  // The rule count adds request and response rules together.
  out += rules_xml + ": " + std::to_string(rules.request.size() + rules.response.size()) + " rule(s) compiled; " +
         std::to_string(diag.keyword_count(Kind::translated)) + " keyword(s) translated, " +
         std::to_string(diag.keyword_count(Kind::untranslated)) + " not translated, " +
         std::to_string(diag.keyword_count(Kind::not_compiling)) + " not compiling\n";
  return out;
}

std::string keyword_summary(const Diagnostics& diag) {
  const size_t translated = diag.keyword_count(Kind::translated);
  const size_t untranslated = diag.keyword_count(Kind::untranslated);
  // Notes that only failed to compile give no summary.
  if (translated == 0 && untranslated == 0) return {};
  std::string s = std::to_string(translated) + " keyword(s) translated from the earlier regex dialect";
  if (untranslated > 0)
    s += "; " + std::to_string(untranslated) + " with no POSIX equivalent written unchanged (warnings above)";
  return s + "; --report FILE lists them";
}

}  // namespace bw::compiler
