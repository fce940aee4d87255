#include "engine/detection/sql_lexer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bw::detection::sql {
namespace {

constexpr size_t kNpos = std::string_view::npos;
constexpr size_t kWordBuffer = 32;  // longer words are only looked up by prefix
constexpr int kMaxJoinedPieces = 8;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_hex(unsigned char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
char lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); }

bool is_keyword(const WordInfo& w) { return w.kw != Kw::kNone || w.flags != 0; }

// What a byte can be, for the lexer's hot paths.
enum ByteClass : uint8_t {
  kWordByte = 1u << 0,   // continues a word whatever its neighbours
  kBlankByte = 1u << 1,  // a blank between tokens
  kSkipByte = 1u << 2,   // may start or end a comment, or a blank of two bytes
  kOddByte = 1u << 3,    // 0xA0, 0xC2: in a word or a blank depending on its neighbours
  kWordStart = 1u << 4,  // starts a word: letters, '_', bytes from 0x80 but the odd ones
};

struct ByteClasses {
  uint8_t table[256] = {};
  constexpr ByteClasses() {
    for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 32] = kWordByte | kWordStart;
    for (int c = '0'; c <= '9'; ++c) table[c] = kWordByte;
    table[static_cast<int>('_')] = kWordByte | kWordStart;
    table[static_cast<int>('$')] = kWordByte;
    for (int c = 0x80; c < 0x100; ++c) table[c] = kWordByte | kWordStart;
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r', '\0'}) table[c] = kBlankByte;
    for (unsigned char c : {'/', '*', '-', '#'}) table[c] = kSkipByte;
    table[0xA0] = kBlankByte | kOddByte;
    table[0xC2] = kSkipByte | kOddByte;
  }
};
constexpr ByteClasses kClasses;

uint8_t byte_class(char c) { return kClasses.table[static_cast<unsigned char>(c)]; }

// end_of_word_bytes past the first bytes of a long run.
size_t end_of_long_run(std::string_view text, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const uint8_t* cls = kClasses.table;
#if defined(__SSE2__)
  const __m128i fold = _mm_set1_epi8(0x20), a = _mm_set1_epi8('a'), letters = _mm_set1_epi8(25);
  const __m128i zero = _mm_set1_epi8('0'), digits = _mm_set1_epi8(9);
  const __m128i under = _mm_set1_epi8('_'), dollar = _mm_set1_epi8('$');
  const __m128i nbsp = _mm_set1_epi8(static_cast<char>(0xA0)), c2 = _mm_set1_epi8(static_cast<char>(0xC2));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Letters and digits first, the rest only for a block with other bytes.
    // x in [0, k] as unsigned bytes: min(x, k) == x.
    const __m128i l = _mm_sub_epi8(_mm_or_si128(v, fold), a);
    const __m128i d = _mm_sub_epi8(v, zero);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(_mm_min_epu8(l, letters), l), _mm_cmpeq_epi8(_mm_min_epu8(d, digits), d))));
    if (mask == 0xFFFF) continue;
    const __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(v, nbsp), _mm_cmpeq_epi8(v, c2));
    const __m128i other = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, under), _mm_cmpeq_epi8(v, dollar)),
                                       _mm_andnot_si128(odd, _mm_cmplt_epi8(v, _mm_setzero_si128())));
    mask |= static_cast<unsigned>(_mm_movemask_epi8(other));
    if (mask != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~mask));
  }
#endif
  while (i < n && (cls[p[i]] & kWordByte)) ++i;
  return i;
}

#if defined(__SSE2__)
// Lanes of the sixteen bytes at p that hold an ASCII letter or digit.
inline unsigned alnum_lanes(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i l = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(l, _mm_set1_epi8(25)), l),
                                                              _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d))));
}
#endif

// Most words are short and made of letters and digits. With sixteen bytes
// from `i` in the text (or the text's last sixteen, which hold the rest of
// it), the first byte that is neither is found at once; when it ends the
// word, that is the answer, and any other byte ('_', '$', one from 0x80) is
// walked past byte by byte, as short texts are.
[[gnu::always_inline]] inline size_t word_run_end(std::string_view text, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
#if defined(__SSE2__)
  if (n >= 16) {
    size_t stop;
    if (n - i >= 16) {
      const unsigned others = ~alnum_lanes(p + i) & 0xFFFFu;
      if (others == 0) return end_of_long_run(text, i + 16);
      stop = i + static_cast<size_t>(__builtin_ctz(others));
    } else {
      const size_t base = n - 16;  // lanes before `i` are dropped, the rest end at n
      const unsigned others = (~alnum_lanes(p + base) & 0xFFFFu) >> (i - base);
      if (others == 0) return n;
      stop = i + static_cast<size_t>(__builtin_ctz(others));
    }
    if (!(kClasses.table[p[stop]] & kWordByte)) return stop;
    i = stop;
  }
#endif
  for (const size_t short_end = n - i > 16 ? i + 16 : n; i < short_end; ++i)
    if (!(kClasses.table[p[i]] & kWordByte)) return i;
  return i < n ? end_of_long_run(text, i) : i;
}

}  // namespace

size_t end_of_word_bytes(std::string_view text, size_t from) { return word_run_end(text, from); }

// A word ends at a byte that neither continues it nor is odd; it is the
// run itself unless a '/' (a comment may join more) or a quote (a string
// prefix) follows. Only ASCII blanks are taken between the tokens, and the
// second token must start with a letter, '_' or a digit, so that no
// comment, no odd blank and no other kind of token is skipped over.
bool read_opening_words(std::string_view text, OpeningWords& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const uint8_t* cls = kClasses.table;
  if (n == 0 || !(cls[p[0]] & kWordStart)) return false;
  size_t i = word_run_end(text, 1);
  if (i == n || p[i] >= 0x80 || !(cls[p[i]] & kBlankByte)) return false;
  const size_t first_end = i;
  while (i < n && p[i] < 0x80 && (cls[p[i]] & kBlankByte)) ++i;
  if (i == n) return false;
  if (is_digit(p[i])) {
    out.number = true;
  } else {
    if (p[i] >= 0x80 || !(cls[p[i]] & kWordStart)) return false;
    const size_t start = i;
    i = word_run_end(text, i + 1);
    if (i < n && (p[i] >= 0x80 || p[i] == '/' || p[i] == '\'' || p[i] == '"')) return false;
    out.number = false;
    out.second = lookup_word(text.data() + start, i - start);
  }
  out.first = lookup_word(text.data(), first_end);
  return true;
}

size_t Lexer::blank_length(size_t i) const {
  if (i >= s_.size()) return 0;
  const unsigned char c = at(i);
  if (byte_class(static_cast<char>(c)) & kBlankByte) return 1;
  return c == 0xC2 && at(i + 1) == 0xA0 ? 2 : 0;  // U+00A0 in UTF-8
}

// Inside a word: identifier bytes, and bytes from 0x80 except a no-break
// space (a lone 0xA0 after an ASCII byte, or C2 A0).
bool Lexer::word_byte(size_t i) const {
  if (i >= s_.size()) return false;
  const uint8_t k = byte_class(s_[i]);
  if (k & kWordByte) return true;
  if (!(k & kOddByte)) return false;
  if (at(i) == 0xA0) return i > 0 && at(i - 1) >= 0x80;
  return at(i + 1) != 0xA0;
}

// The end of the word from `i`: runs of word bytes, and the odd bytes
// that continue them.
size_t Lexer::word_end(size_t i) const {
  for (;;) {
    i = word_run_end(s_, i);
    if (i == s_.size() || !word_byte(i)) return i;
    ++i;  // an odd byte inside the word
  }
}

void Lexer::skip_line_comment(size_t body) {
  const size_t nl = s_.find('\n', body);
  if (nl == kNpos) {
    tail_comment_ = true;
    tail_start_ = body;
    pos_ = s_.size();
  } else {
    pos_ = nl + 1;
  }
}

void Lexer::skip_blanks_and_comments() {
  while (pos_ < s_.size()) {
    const uint8_t k = byte_class(s_[pos_]);
    if (!(k & (kBlankByte | kSkipByte))) return;  // the start of a token: most calls end here
    if (size_t b = blank_length(pos_)) {
      pos_ += b;
      continue;
    }
    const unsigned char c = at(pos_);
    if (c == '/' && at(pos_ + 1) == '*') {
      const bool mariadb = at(pos_ + 2) == 'M' && at(pos_ + 3) == '!';
      if (at(pos_ + 2) == '!' || mariadb) {
        // MySQL runs the text of /*!NNNNN ... */; skip the version only.
        pos_ += mariadb ? 4 : 3;
        for (int d = 0; d < 6 && is_digit(at(pos_)); ++d) ++pos_;
        ++exec_comments_;
        continue;
      }
      const size_t close = s_.find("*/", pos_ + 2);
      if (close == kNpos) {
        tail_comment_ = true;
        tail_start_ = pos_ + 2;
        pos_ = s_.size();
        return;
      }
      pos_ = close + 2;
      continue;
    }
    if (c == '*' && at(pos_ + 1) == '/' && exec_comments_ > 0) {
      --exec_comments_;
      pos_ += 2;
      continue;
    }
    // Dialects other than MySQL need no blank after "--"; accept both.
    if (c == '-' && at(pos_ + 1) == '-') {
      skip_line_comment(pos_ + 2);
      continue;
    }
    if (c == '#') {
      skip_line_comment(pos_ + 1);
      continue;
    }
    return;
  }
}

Token Lexer::make(Tk kind, size_t start) {
  Token t;
  t.kind = kind;
  t.start = start;
  t.end = pos_;
  t.seq = ++seq_;
  return t;
}

Token Lexer::next() {
  if (pos_ < s_.size() && (byte_class(s_[pos_]) & (kBlankByte | kSkipByte))) skip_blanks_and_comments();
  const size_t start = pos_;
  if (pos_ >= s_.size()) return make(Tk::kEnd, s_.size());
  const unsigned char c = at(pos_);
  if (byte_class(static_cast<char>(c)) & kWordStart) return lex_word();  // the commonest token
  if (is_digit(c) || (c == '.' && is_digit(at(pos_ + 1)))) return lex_number();
  switch (c) {
    case '\'': case '"':
      return lex_quoted(start, pos_, static_cast<char>(c));
    case '`':
      return lex_bracketed('`');
    case '[':
      return lex_bracketed(']');
    case '(': ++pos_; return make(Tk::kOpen, start);
    case ')': ++pos_; return make(Tk::kClose, start);
    case ',': ++pos_; return make(Tk::kComma, start);
    case ';': ++pos_; return make(Tk::kSemicolon, start);
    case '.': ++pos_; return make(Tk::kDot, start);
    case '@': return lex_variable();
    case '$': return lex_dollar();
    default: break;
  }
  if (is_alpha(c) || c == '_' || (c >= 0x80 && word_byte(pos_))) return lex_word();
  return lex_operator();
}

Token Lexer::lex_number() {
  const size_t start = pos_;
  const unsigned char x = lower(at(pos_ + 1));
  if (at(pos_) == '0' && x == 'x' && is_hex(at(pos_ + 2))) {
    pos_ += 2;
    while (is_hex(at(pos_))) ++pos_;
    return make(Tk::kNumber, start);
  }
  if (at(pos_) == '0' && x == 'b' && (at(pos_ + 2) == '0' || at(pos_ + 2) == '1')) {
    pos_ += 2;
    while (at(pos_) == '0' || at(pos_) == '1') ++pos_;
    return make(Tk::kNumber, start);
  }
  while (is_digit(at(pos_))) ++pos_;
  bool fraction = false;
  if (at(pos_) == '.') {
    fraction = true;
    ++pos_;
    while (is_digit(at(pos_))) ++pos_;
  }
  bool dot_e = false;
  if (lower(at(pos_)) == 'e') {
    size_t e = pos_ + 1;
    if (at(e) == '+' || at(e) == '-') ++e;
    if (is_digit(at(e))) {
      pos_ = e;
      while (is_digit(at(pos_))) ++pos_;
    } else if (fraction) {
      ++pos_;  // MySQL takes "1.e" as a number and then ignores it before '('
      dot_e = true;
    }
  }
  Token t = make(Tk::kNumber, start);
  t.dot_e = dot_e;
  return t;
}

// A quoted string from `open_at`; the token starts at `start` so that a
// prefix (N, E, X, B, _charset) belongs to it. Backslash escapes are MySQL's.
Token Lexer::lex_quoted(size_t start, size_t open_at, char quote) {
  pos_ = open_at + 1;
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (c == '\\') {
      pos_ += 2;
      continue;
    }
    if (c == quote) {
      if (at(pos_ + 1) == static_cast<unsigned char>(quote)) {
        pos_ += 2;
        continue;
      }
      ++pos_;
      Token t = make(Tk::kString, start);
      t.quote = quote;
      return t;
    }
    ++pos_;
  }
  pos_ = s_.size();
  Token t = make(Tk::kString, start);
  t.quote = quote;
  t.open = true;
  return t;
}

// Oracle's q'<delimiter> ... <delimiter>' with paired brackets.
Token Lexer::lex_oracle_quote(size_t start, size_t open_at) {
  const unsigned char open = at(open_at + 1);
  unsigned char close = open;
  switch (open) {
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    case '(': close = ')'; break;
    case '<': close = '>'; break;
    default: break;
  }
  for (size_t i = open_at + 2; i + 1 < s_.size(); ++i) {
    if (at(i) == close && at(i + 1) == '\'') {
      pos_ = i + 2;
      Token t = make(Tk::kString, start);
      t.quote = '\'';
      return t;
    }
  }
  pos_ = s_.size();
  Token t = make(Tk::kString, start);
  t.quote = '\'';
  t.open = true;
  return t;
}

// PostgreSQL's $$..$$ and $tag$..$tag$; any other '$' is junk.
Token Lexer::lex_dollar() {
  const size_t start = pos_;
  size_t tag_end = pos_ + 1;
  while (tag_end < s_.size() && (is_alpha(at(tag_end)) || at(tag_end) == '_' ||
                                 (tag_end > pos_ + 1 && is_digit(at(tag_end)))))
    ++tag_end;
  if (at(tag_end) != '$') {
    ++pos_;
    return make(Tk::kJunk, start);
  }
  const std::string_view tag = s_.substr(start, tag_end + 1 - start);
  const size_t close = s_.find(tag, tag_end + 1);
  Token t;
  if (close == kNpos) {
    pos_ = s_.size();
    t = make(Tk::kString, start);
    t.open = true;
  } else {
    pos_ = close + tag.size();
    t = make(Tk::kString, start);
  }
  t.quote = '$';
  return t;
}

// `name` (doubled backquotes inside) and [name]: identifiers. Once a
// search found no closer, none is searched for again: the rest of the text
// holds none, and searching at every opener would be quadratic.
Token Lexer::lex_bracketed(char close) {
  const size_t start = pos_;
  bool& unclosed = close == '`' ? no_backquote_ : no_bracket_;
  for (size_t i = pos_ + 1; !unclosed && i < s_.size(); ++i) {
    if (s_[i] != close) continue;
    if (close == '`' && at(i + 1) == '`') {
      ++i;
      continue;
    }
    pos_ = i + 1;
    return make(Tk::kWord, start);
  }
  unclosed = true;
  ++pos_;
  return make(Tk::kJunk, start);
}

Token Lexer::lex_variable() {
  const size_t start = pos_;
  if (at(pos_ + 1) == '@') {  // word bytes, and dots between them
    for (pos_ = word_end(pos_ + 2); at(pos_) == '.' && word_byte(pos_ + 1);) pos_ = word_end(pos_ + 1);
    return make(Tk::kSystemVariable, start);
  }
  ++pos_;
  const unsigned char q = at(pos_);
  if (q == '\'' || q == '"' || q == '`') {
    Token t = lex_quoted(start, pos_, static_cast<char>(q));
    t.kind = Tk::kVariable;
    t.quote = 0;
    return t;
  }
  for (pos_ = word_end(pos_); at(pos_) == '.';) pos_ = word_end(pos_ + 1);  // word bytes and dots
  return make(Tk::kVariable, start);
}

Token Lexer::lex_word() {
  const size_t start = pos_;
  const size_t end = word_end(pos_);
  const unsigned char after = at(end);
  // A comment after the word may split a keyword, a quote may make it a
  // string prefix; otherwise the word is the run itself.
  if ((after == '/' && at(end + 1) == '*') || after == '\'' || after == '"') return lex_marked_word();
  pos_ = end;
  const WordInfo info = lookup_word(s_.data() + start, end - start);
  Token t = make(Tk::kWord, start);
  t.kw = info.kw;
  t.flags = info.flags;
  return t;
}

// A word that a comment or a quote follows.
Token Lexer::lex_marked_word() {
  const size_t start = pos_;
  char buf[kWordBuffer];
  size_t n = 0;
  auto take_run = [&](size_t from, size_t& len) {
    size_t i = from;
    while (word_byte(i)) {
      if (len < kWordBuffer) buf[len] = lower(at(i));
      ++len;
      ++i;
    }
    return i;
  };
  pos_ = take_run(pos_, n);

  // A keyword split by empty comments (UN/**/ION) is joined again when the
  // joined word is a keyword and the first piece alone is not: filters that
  // strip comments before the database sees the query make it one word.
  if (at(pos_) == '/' && n < kWordBuffer && !is_keyword(lookup_word(buf, n))) {
    size_t probe = pos_;
    size_t len = n;
    for (int piece = 1; piece < kMaxJoinedPieces; ++piece) {
      if (!(at(probe) == '/' && at(probe + 1) == '*' && at(probe + 2) != '!')) break;
      const size_t close = s_.find("*/", probe + 2);
      if (close == kNpos || !word_byte(close + 2) || is_digit(at(close + 2))) break;
      probe = take_run(close + 2, len);
      if (len >= kWordBuffer) break;
      if (is_keyword(lookup_word(buf, len))) {
        pos_ = probe;
        n = len;
      }
    }
  }

  // String prefixes: N'', E'', X'', B'', _charset'', q'[..]', nq'[..]'.
  const unsigned char q = at(pos_);
  if (q == '\'' || (q == '"' && n > 1 && buf[0] == '_')) {
    if (n == 1 && (buf[0] == 'n' || buf[0] == 'e' || buf[0] == 'x' || buf[0] == 'b'))
      return lex_quoted(start, pos_, '\'');
    if ((n == 1 && buf[0] == 'q') || (n == 2 && buf[0] == 'n' && buf[1] == 'q'))
      return lex_oracle_quote(start, pos_);
    if (n > 1 && n < kWordBuffer && buf[0] == '_') return lex_quoted(start, pos_, static_cast<char>(q));
  }

  const WordInfo info = lookup_word(buf, n < kWordBuffer ? n : kWordBuffer);
  Token t = make(Tk::kWord, start);
  t.kw = info.kw;
  t.flags = info.flags;
  return t;
}

Token Lexer::lex_operator() {
  const size_t start = pos_;
  const unsigned char c = at(pos_), d = at(pos_ + 1);
  Op op = Op::kNone;
  size_t len = 1;
  switch (c) {
    case '=': op = Op::kEq; len = d == '=' ? 2 : 1; break;
    case '<':
      if (d == '=' && at(pos_ + 2) == '>') op = Op::kNullSafeEq, len = 3;
      else if (d == '=') op = Op::kLessEq, len = 2;
      else if (d == '>') op = Op::kNotEq, len = 2;
      else if (d == '<') op = Op::kShiftLeft, len = 2;
      else op = Op::kLess;
      break;
    case '>':
      if (d == '=') op = Op::kGreaterEq, len = 2;
      else if (d == '>') op = Op::kShiftRight, len = 2;
      else op = Op::kGreater;
      break;
    case '!':
      if (d == '=') op = Op::kNotEq, len = 2;
      else if (d == '<') op = Op::kNotLess, len = 2;
      else if (d == '>') op = Op::kNotGreater, len = 2;
      else op = Op::kBang;
      break;
    case '|': op = d == '|' ? Op::kOrOr : Op::kPipe; len = d == '|' ? 2 : 1; break;
    case '&': op = d == '&' ? Op::kAndAnd : Op::kAmp; len = d == '&' ? 2 : 1; break;
    case ':':
      if (d == '=') op = Op::kAssign, len = 2;
      else if (d == ':') op = Op::kCast, len = 2;
      break;
    case '-':
      if (d == '>') op = Op::kArrow, len = at(pos_ + 2) == '>' ? 3 : 2;
      else op = Op::kMinus;
      break;
    case '+': op = Op::kPlus; break;
    case '*': op = Op::kStar; break;
    case '/': op = Op::kSlash; break;
    case '%': op = Op::kPercent; break;
    case '^': op = Op::kCaret; break;
    case '~': op = Op::kTilde; break;
    default: break;
  }
  pos_ += len;
  Token t = make(op == Op::kNone ? Tk::kJunk : Tk::kOperator, start);
  t.op = op;
  return t;
}

}  // namespace bw::detection::sql
