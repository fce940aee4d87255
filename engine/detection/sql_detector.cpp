// SQL injection: the value leaves the place the application gives it in a
// query and goes on as SQL. Three places are tried, cheapest first:
//
// 1. bare, where a number goes (WHERE id = <value>): the value itself is
//    lexed from its first byte;
// 2. inside '..': the value breaks out at its first quote that is not
//    doubled; when a backslash precedes that quote, MySQL reads it as
//    escaped, so the next quote is tried as well;
// 3. inside "..": the same with the double quote.
//
// What follows the break is judged by the grammar in sql_parser.h. A value
// made only of identifier bytes (letters, digits, '_', '.', '$', bytes
// from 0x80 other than a no-break space) is one token wherever it is
// placed and is passed at once, which is most of the traffic.
#include "engine/detection/sql_detector.h"

#include "engine/detection/sql_parser.h"

namespace bw::detection {
namespace {

using sql::Context;
using sql::Rule;
using sql::Verdict;

struct InertBytes {
  bool table[256] = {};
  constexpr InertBytes() {
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    table[static_cast<unsigned char>('_')] = true;
    table[static_cast<unsigned char>('.')] = true;
    table[static_cast<unsigned char>('$')] = true;
    for (int c = 0x80; c < 0x100; ++c) table[c] = c != 0xA0;
  }
};
constexpr InertBytes kInert;

bool single_token(std::string_view text) {
  for (unsigned char c : text)
    if (!kInert.table[c]) return false;
  return true;
}

// The first `quote` that ends a string opened before the text: doubled
// quotes stay inside; with `backslash`, so does a quote after a backslash.
size_t find_break(std::string_view text, char quote, bool backslash) {
  if (!backslash) {
    for (size_t i = text.find(quote); i != std::string_view::npos; i = text.find(quote, i + 2)) {
      if (i + 1 >= text.size() || text[i + 1] != quote) return i;
    }
    return std::string_view::npos;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c != quote) continue;
    if (i + 1 < text.size() && text[i + 1] == quote) {
      ++i;
      continue;
    }
    return i;
  }
  return std::string_view::npos;
}

Verdict judge_quoted(std::string_view text, Context context, char quote) {
  const size_t plain = find_break(text, quote, false);
  if (plain == std::string_view::npos) return {};
  Verdict v = sql::judge(text, context, plain + 1);
  if (v.attack || text.find('\\') >= plain) return v;
  const size_t escaped = find_break(text, quote, true);
  if (escaped == std::string_view::npos || escaped == plain) return v;
  return sql::judge(text, context, escaped + 1);
}

const char* rule_text(Rule rule) {
  switch (rule) {
    case Rule::kUnionSelect: return "SELECT after";
    case Rule::kStackedStatement: return "statement";
    case Rule::kDangerousCall: return "call";
    case Rule::kSubquery: return "subquery";
    case Rule::kCaseExpression: return "CASE expression";
    case Rule::kFileAccess: return "file access";
    case Rule::kProcedureAnalyse: return "clause";
    case Rule::kDeepNesting: return "nesting too deep";
    case Rule::kLogicCondition: return "logic operator joins a condition";
    case Rule::kLogicConstant: return "logic operator joins a constant";
    case Rule::kOperatorAfterQuote: return "operator after the quote";
    case Rule::kOperatorAfterValue: return "operator before SQL operand";
    case Rule::kCommentAfterQuote: return "comment cuts the query";
    case Rule::kClause: return "clause";
    case Rule::kPatternMatch: return "pattern match";
    case Rule::kNone: break;
  }
  return "";
}

// Appends to a fixed buffer, cutting to fit; bytes outside printable
// ASCII become '?'.
struct Writer {
  char* out;
  size_t cap;
  size_t len = 0;
  void put(std::string_view s) {
    for (char c : s) {
      if (len + 1 >= cap) break;
      const auto u = static_cast<unsigned char>(c);
      out[len++] = (u >= 0x20 && u < 0x7F) ? c : '?';
    }
    out[len] = '\0';
  }
};

void fill(Finding* why, Context context, const Verdict& v, size_t size) {
  if (why == nullptr) return;
  why->start = v.start < size ? v.start : size;
  why->end = v.end < why->start ? why->start : (v.end < size ? v.end : size);
  Writer w{why->reason, sizeof why->reason};
  w.put(context == Context::kBare ? "bare value: "
                                  : context == Context::kSingleQuote ? "after ': " : "after \": ");
  w.put(rule_text(v.rule));
  if (!v.name.empty()) {
    w.put(" ");
    w.put(v.name.substr(0, 24));
    if (v.rule == Rule::kDangerousCall) w.put("()");
  }
}

}  // namespace

bool detect_sql(std::string_view text, Finding* why) {
  if (text.empty() || single_token(text)) return false;
  const struct {
    Context context;
    char quote;
  } kPlaces[] = {{Context::kBare, 0}, {Context::kSingleQuote, '\''}, {Context::kDoubleQuote, '"'}};
  for (const auto& place : kPlaces) {
    const Verdict v = place.quote == 0 ? sql::judge(text, place.context, 0)
                                       : judge_quoted(text, place.context, place.quote);
    if (v.attack) {
      fill(why, place.context, v, text.size());
      return true;
    }
  }
  return false;
}

}  // namespace bw::detection
