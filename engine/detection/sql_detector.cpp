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
// What follows the break is judged by the grammar in sql_parser.h. Most
// values end far sooner, with the same verdict: a value made only of
// identifier bytes (letters, digits, '_', '.', '$', bytes from 0x80 other
// than a no-break space) is one token wherever it is placed and is passed
// at once; the bare reading of a value that opens with two plain words or
// a word and a number is passed on those tokens alone (sql_parser.h); and
// a quoted reading is tried only when its quote is in the value.
#include "engine/detection/sql_detector.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/detection/sql_lexer.h"
#include "engine/detection/sql_parser.h"

namespace bw::detection {
namespace {

using sql::Context;
using sql::Rule;
using sql::Verdict;

struct InertBytes {
  uint8_t table[256] = {};
  constexpr InertBytes() {
    for (int c = 'a'; c <= 'z'; ++c) table[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = 1;
    for (int c = '0'; c <= '9'; ++c) table[c] = 1;
    table[static_cast<unsigned char>('_')] = 1;
    table[static_cast<unsigned char>('.')] = 1;
    table[static_cast<unsigned char>('$')] = 1;
    for (int c = 0x80; c < 0x100; ++c) table[c] = c != 0xA0;
  }
};
constexpr InertBytes kInert;

// Short values four bytes at a time; long ones as runs of word bytes,
// sixteen bytes at a time, the identifier bytes being those and '.', 0xC2.
bool single_token(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (n > 64) {
    for (size_t i = 0;; ++i) {
      i = sql::end_of_word_bytes(text, i);
      if (i == n) return true;
      if (p[i] != '.' && p[i] != 0xC2) return false;
    }
  }
  const uint8_t* inert = kInert.table;
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    if (!(inert[p[i]] & inert[p[i + 1]] & inert[p[i + 2]] & inert[p[i + 3]])) return false;
  for (; i < n; ++i)
    if (!inert[p[i]]) return false;
  return true;
}

constexpr uint8_t kSingleQuoteBit = 1;
constexpr uint8_t kDoubleQuoteBit = 2;

struct QuoteBits {
  uint8_t table[256] = {};
  constexpr QuoteBits() {
    table[static_cast<unsigned char>('\'')] = kSingleQuoteBit;
    table[static_cast<unsigned char>('"')] = kDoubleQuoteBit;
  }
};
constexpr QuoteBits kQuoteBits;

// Which quotes the text holds: most values hold none, and a quoted reading
// has no break to read after without its quote. Short values in one pass;
// in long ones each search stops at its quote.
unsigned quotes_in(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (n > 64) {
    return (std::memchr(p, '\'', n) ? kSingleQuoteBit : 0) | (std::memchr(p, '"', n) ? kDoubleQuoteBit : 0);
  }
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i single = _mm_set1_epi8('\''), dbl = _mm_set1_epi8('"');
    __m128i s = _mm_setzero_si128(), d = _mm_setzero_si128();
    for (size_t i = 0;; i += 16) {
      if (i + 16 > n) i = n - 16;  // the last block overlaps the one before
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      s = _mm_or_si128(s, _mm_cmpeq_epi8(v, single));
      d = _mm_or_si128(d, _mm_cmpeq_epi8(v, dbl));
      if (i + 16 == n) break;
    }
    return (_mm_movemask_epi8(s) ? kSingleQuoteBit : 0) | (_mm_movemask_epi8(d) ? kDoubleQuoteBit : 0);
  }
#endif
  unsigned bits = 0;
  for (size_t i = 0; i < n; ++i) bits |= kQuoteBits.table[p[i]];
  return bits;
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

// REQUIRES: `text` holds `quote`.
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

// Fills `why` for an attack; returns whether `v` is one.
bool found(Finding* why, Context context, const Verdict& v, size_t size) {
  if (!v.attack) return false;
  if (why == nullptr) return true;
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
  return true;
}

}  // namespace

bool detect_sql(std::string_view text, Finding* why) {
  if (text.empty() || single_token(text)) return false;
  if (!sql::bare_opening_is_ordinary(text) &&
      found(why, Context::kBare, sql::judge(text, Context::kBare, 0), text.size()))
    return true;
  const unsigned quotes = quotes_in(text);
  return ((quotes & kSingleQuoteBit) &&
          found(why, Context::kSingleQuote, judge_quoted(text, Context::kSingleQuote, '\''), text.size())) ||
         ((quotes & kDoubleQuoteBit) &&
          found(why, Context::kDoubleQuote, judge_quoted(text, Context::kDoubleQuote, '"'), text.size()));
}

}  // namespace bw::detection
