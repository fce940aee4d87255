// Perl-style keywords to POSIX extended expressions (legacy_regex.h).
//
// One pass over the keyword, copying what means the same in both dialects
// and rewriting the rest. A character class is reduced to the set of bytes
// the Perl class means; it is kept as written when the C library reads the
// same text as the same set (so POSIX-minded keywords such as "[/\\]" stay
// untouched), and otherwise written out again from the set. Every bracket
// written is checked against the C library before it is used.
#include "tools/bwcompile/legacy_regex.h"

#include <regex.h>

#include <bitset>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace bw::compiler {
namespace {

using ByteSet = std::bitset<256>;

// Bytes with a meaning of their own in an ERE outside brackets. Escaped,
// each of them is the byte itself to POSIX (to the C library for "]" and
// "}") as to Perl, so such an escape is kept as written.
bool ere_special(unsigned char c) {
  return c != 0 && std::string_view(".[\\()*+?{}|^$]").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Classes in the C locale, as PCRE2's default character tables have them.
ByteSet ctype_set(int (*pred)(int)) {
  ByteSet s;
  for (int c = 0; c < 128; ++c)
    if (pred(c)) s.set(c);
  return s;
}
ByteSet bytes_of(std::string_view list) {
  ByteSet s;
  for (char c : list) s.set(static_cast<unsigned char>(c));
  return s;
}
int is_word(int c) { return std::isalnum(c) || c == '_'; }
int is_ascii(int c) { return c < 128; }

// \d \s \w \h \v name a set of bytes; their upper-case forms the rest.
struct EscapeClass {
  ByteSet base;
  bool negated;
  ByteSet bytes() const { return negated ? ~base : base; }
};

std::optional<EscapeClass> escape_class(char letter) {
  ByteSet s;
  switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'd': s = ctype_set(isdigit); break;
    case 's': s = bytes_of(" \t\n\v\f\r"); break;
    case 'w': s = ctype_set(is_word); break;
    case 'h': s = bytes_of(" \t\xa0"); break;
    case 'v': s = bytes_of("\n\v\f\r\x85"); break;
    default: return std::nullopt;
  }
  return EscapeClass{s, std::isupper(static_cast<unsigned char>(letter)) != 0};
}

std::optional<ByteSet> posix_class(std::string_view name) {
  static constexpr struct {
    std::string_view name;
    int (*pred)(int);
  } kClasses[] = {{"alpha", isalpha}, {"digit", isdigit}, {"alnum", isalnum}, {"upper", isupper},
                  {"lower", islower}, {"space", isspace}, {"blank", isblank}, {"punct", ispunct},
                  {"print", isprint}, {"graph", isgraph}, {"cntrl", iscntrl}, {"xdigit", isxdigit},
                  {"word", is_word},  {"ascii", is_ascii}};
  for (const auto& c : kClasses)
    if (c.name == name) return ctype_set(c.pred);
  return std::nullopt;
}

// Both dialects match case-insensitively here: a set of bytes stands for
// itself and the other case of its letters.
ByteSet fold_case(ByteSet s) {
  for (int c = 'a'; c <= 'z'; ++c) {
    if (s.test(c) || s.test(c - 'a' + 'A')) s.set(c).set(c - 'a' + 'A');
  }
  return s;
}

// The bytes 1..255 that `ere` (a bracket or a single atom) matches as a
// whole text, the way the engine's C library reads it (case-insensitive,
// which folds range ends too: "[0-z]" loses "_"). Null when it does not
// compile.
std::optional<ByteSet> posix_set(const std::string& ere) {
  regex_t re;
  if (::regcomp(&re, ("^" + ere + "$").c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) return std::nullopt;
  ByteSet s;
  for (int b = 1; b < 256; ++b) {
    const char text[2] = {static_cast<char>(b), '\0'};
    if (::regexec(&re, text, 0, nullptr, 0) == 0) s.set(b);
  }
  ::regfree(&re);
  return s;
}

// Upper-case letters, lower-case letters and other bytes: a range in a
// case-insensitive bracket must not mix them, since the C library folds
// its ends.
int range_kind(int b) { return std::isupper(b) ? 1 : std::islower(b) ? 2 : 0; }

// A bracket expression for the bytes of `members` (NUL left out: no text
// the engine inspects holds one); `members` must hold another byte. POSIX
// brackets have no escape, so "]" goes first, "^" anywhere but first, "["
// and "-" last.
std::string bracket_for(ByteSet members, bool negated) {
  members.reset(0);
  bool open = members.test('['), dash = members.test('-');
  ByteSet plain = members;
  plain.reset(']').reset('^').reset('[').reset('-');
  std::string inner;
  if (members.test(']')) inner += ']';
  for (int b = 1; b < 256;) {
    if (!plain.test(b)) {
      ++b;
      continue;
    }
    int end = b;
    while (end + 1 < 256 && plain.test(end + 1) && range_kind(end + 1) == range_kind(b)) ++end;
    inner += static_cast<char>(b);
    if (end - b >= 2) inner += '-';
    if (end > b) inner += static_cast<char>(end);
    b = end + 1;
  }
  if (members.test('^')) {
    if (inner.empty() && !negated) {
      if (!open && !dash) return "\\^";
      inner += open ? '[' : '-';  // "-" is literal first too
      (open ? open : dash) = false;
    }
    inner += '^';
  }
  if (open) inner += '[';
  if (dash) inner += '-';
  return (negated ? "[^" : "[") + inner + "]";
}

// \d \s \w (and complements) as the named classes the shipped rules use;
// the others written out byte by byte.
std::string class_atom(char letter, const EscapeClass& set) {
  static constexpr struct {
    char letter;
    const char* ere;
  } kNamed[] = {{'d', "[0-9]"}, {'D', "[^0-9]"}, {'s', "[[:space:]]"}, {'S', "[^[:space:]]"},
                {'w', "[[:alnum:]_]"}, {'W', "[^[:alnum:]_]"}};
  for (const auto& n : kNamed)
    if (n.letter == letter) return n.ere;
  return bracket_for(set.base, set.negated);
}

unsigned char first_byte(const ByteSet& s) {
  for (int b = 0; b < 256; ++b)
    if (s.test(b)) return static_cast<unsigned char>(b);
  return 0;
}

// One byte as an ERE atom outside brackets.
std::string byte_atom(unsigned char b) {
  if (!ere_special(b)) return std::string(1, static_cast<char>(b));
  if (b == '^') return "\\^";
  return std::string("[") + static_cast<char>(b) + "]";
}

class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  RegexTranslation run() {
    while (pos_ < in_.size() && problem_.empty()) step();
    RegexTranslation r;
    if (!problem_.empty()) {
      r.outcome = RegexTranslation::Outcome::untranslatable;
      r.pattern = std::string(in_);
      r.problem = problem_;
    } else {
      r.outcome = out_ == in_ ? RegexTranslation::Outcome::unchanged : RegexTranslation::Outcome::translated;
      r.pattern = std::move(out_);
    }
    return r;
  }

 private:
  void fail(size_t at, const std::string& what) {
    if (problem_.empty()) problem_ = what + " at offset " + std::to_string(at);
  }
  char peek(size_t ahead = 0) const { return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : '\0'; }
  bool at_end(size_t ahead = 0) const { return pos_ + ahead >= in_.size(); }

  void step() {
    const char c = in_[pos_];
    switch (c) {
      case '\\': escape(); break;
      case '[': char_class(); break;
      case '(': group(); break;
      case '{': brace(); break;
      case '*':
      case '+':
      case '?':
        out_ += c;
        ++pos_;
        after_quantifier();
        break;
      default:
        out_ += c;
        ++pos_;
    }
  }

  // A quantifier was copied: Perl's lazy and possessive forms follow it.
  void after_quantifier() {
    if (peek() == '?') fail(pos_, "lazy quantifier");
    if (peek() == '+') fail(pos_, "possessive quantifier");
  }

  // One byte named by an escape, outside brackets.
  void literal_byte(size_t at, unsigned char b) {
    if (b == 0) return fail(at, "NUL byte (no pattern can hold one)");
    out_ += byte_atom(b);
  }

  // Escapes that name one byte, in or out of a class: \x \0 \o \t \n \r
  // \f \e \a \cX. On return pos_ is past the escape. Null when `letter` is
  // none of them (pos_ unchanged); a malformed one fails.
  std::optional<unsigned char> byte_escape(bool in_class) {
    const size_t at = pos_;
    const char letter = peek(1);
    switch (letter) {
      case 't': pos_ += 2; return '\t';
      case 'n': pos_ += 2; return '\n';
      case 'r': pos_ += 2; return '\r';
      case 'f': pos_ += 2; return '\f';
      case 'e': pos_ += 2; return '\x1b';
      case 'a': pos_ += 2; return '\a';
      case 'b':
        if (!in_class) return std::nullopt;
        pos_ += 2;
        return '\b';  // backspace inside a class
      case 'c': {
        const unsigned char x = static_cast<unsigned char>(peek(2));
        if (at_end(2) || x < 0x20 || x > 0x7e) {
          fail(at, "\\c without a printable character");
          return std::nullopt;
        }
        pos_ += 3;
        return static_cast<unsigned char>(std::toupper(x) ^ 0x40);
      }
      case 'x': return hex_escape();
      case 'o':
        if (peek(2) == '{') return braced_number(at, 8);
        fail(at, "\\o without braces");
        return std::nullopt;
      default: break;
    }
    // \0 and (in a class) \1..\7 start up to three octal digits.
    if (letter == '0' || (in_class && is_octal(letter))) {
      unsigned v = 0;
      size_t n = 0;
      for (pos_ += 1; n < 3 && is_octal(peek()); ++n, ++pos_) v = v * 8 + (peek() - '0');
      if (v > 0xff) {
        fail(at, "octal escape above \\377");
        return std::nullopt;
      }
      return static_cast<unsigned char>(v);
    }
    return std::nullopt;
  }

  std::optional<unsigned char> hex_escape() {
    const size_t at = pos_;
    if (peek(2) == '{') return braced_number(at, 16);
    unsigned v = 0;
    pos_ += 2;
    // Up to two hex digits; Perl reads "\x" with none as NUL.
    for (int n = 0; n < 2 && hex_value(peek()) >= 0; ++n, ++pos_) v = v * 16 + hex_value(peek());
    return static_cast<unsigned char>(v);
  }

  // \x{...} or \o{...}
  std::optional<unsigned char> braced_number(size_t at, int base) {
    size_t p = pos_ + 3;
    unsigned long v = 0;
    size_t digits = 0;
    for (; p < in_.size() && in_[p] != '}'; ++p, ++digits) {
      int d = base == 16 ? hex_value(in_[p]) : (is_octal(in_[p]) ? in_[p] - '0' : -1);
      if (d < 0 || digits > 8) {
        fail(at, "malformed braced escape");
        return std::nullopt;
      }
      v = v * base + d;
    }
    if (p >= in_.size() || digits == 0) {
      fail(at, "malformed braced escape");
      return std::nullopt;
    }
    if (v > 0xff) {
      fail(at, "character above \\xff");
      return std::nullopt;
    }
    pos_ = p + 1;
    return static_cast<unsigned char>(v);
  }

  void escape() {
    const size_t at = pos_;
    if (at_end(1)) {  // a trailing backslash: neither dialect compiles it
      out_ += '\\';
      ++pos_;
      return;
    }
    const unsigned char letter = static_cast<unsigned char>(peek(1));
    if (std::optional<unsigned char> b = byte_escape(false)) return literal_byte(at, *b);
    if (!problem_.empty()) return;
    if (std::optional<EscapeClass> set = escape_class(static_cast<char>(letter))) {
      out_ += class_atom(static_cast<char>(letter), *set);
      pos_ += 2;
      return;
    }
    switch (letter) {
      case 'N':
        out_ += "[^\n]";
        pos_ += 2;
        return;
      case 'A': out_ += '^'; pos_ += 2; return;
      case 'z': out_ += '$'; pos_ += 2; return;
      case 'Q': return quoted();
      case 'E': pos_ += 2; return;  // a \E without \Q: Perl ignores it
      case 'b': return fail(at, "word boundary \\b");
      case 'B': return fail(at, "non-boundary \\B");
      case 'Z': return fail(at, "end-or-before-final-newline \\Z");
      case 'G': return fail(at, "match-start anchor \\G");
      case 'K': return fail(at, "match reset \\K");
      case 'p': case 'P': return fail(at, "Unicode property \\p");
      case 'R': return fail(at, "newline sequence \\R");
      case 'X': return fail(at, "extended grapheme \\X");
      case 'g': case 'k': return fail(at, "back-reference");
      default: break;
    }
    if (letter >= '1' && letter <= '9') return fail(at, "back-reference");
    if (std::isalnum(letter)) return fail(at, std::string("unknown escape \\") + static_cast<char>(letter));
    pos_ += 2;
    if (ere_special(letter)) {
      out_ += '\\';
      out_ += static_cast<char>(letter);
    } else {
      out_ += static_cast<char>(letter);  // "\/", "\-", "\<" ...: the byte itself
    }
  }

  // \Q...\E: everything between is literal.
  void quoted() {
    const size_t end = in_.find("\\E", pos_ + 2);
    const size_t stop = end == std::string_view::npos ? in_.size() : end;
    for (size_t p = pos_ + 2; p < stop && problem_.empty(); ++p) literal_byte(p, static_cast<unsigned char>(in_[p]));
    pos_ = end == std::string_view::npos ? in_.size() : end + 2;
  }

  void group() {
    const size_t at = pos_;
    if (peek(1) == '*') return fail(at, "backtracking verb");
    if (peek(1) != '?') {
      out_ += '(';
      ++pos_;
      return;
    }
    // Matching is case-insensitive already, so (?i) changes nothing.
    static constexpr struct {
      std::string_view perl;
      std::string_view ere;
    } kGroups[] = {{"(?:", "("}, {"(?i:", "("}, {"(?i)", ""}};
    for (const auto& g : kGroups) {
      if (in_.substr(pos_, g.perl.size()) == g.perl) {
        out_ += g.ere;
        pos_ += g.perl.size();
        return;
      }
    }
    static constexpr struct {
      std::string_view start;
      const char* what;
    } kNamed[] = {{"(?=", "look-ahead"},        {"(?!", "negative look-ahead"}, {"(?<=", "look-behind"},
                  {"(?<!", "negative look-behind"}, {"(?>", "atomic group"},      {"(?#", "comment group"},
                  {"(?(", "conditional group"}};
    for (const auto& g : kNamed)
      if (in_.substr(pos_, g.start.size()) == g.start) return fail(at, g.what);
    fail(at, "group with options or a name");
  }

  // "{n}", "{n,}", "{n,m}" are quantifiers in both dialects; any other "{"
  // is a literal to Perl and an error or an interval to the C library.
  void brace() {
    size_t p = pos_ + 1;
    auto digits = [&] {
      size_t n = 0;
      while (p < in_.size() && std::isdigit(static_cast<unsigned char>(in_[p]))) ++p, ++n;
      return n;
    };
    bool quantifier = digits() > 0;
    if (quantifier && p < in_.size() && in_[p] == ',') {
      ++p;
      digits();
    }
    quantifier = quantifier && p < in_.size() && in_[p] == '}';
    if (!quantifier) {
      out_ += "\\{";
      ++pos_;
      return;
    }
    out_.append(in_.substr(pos_, p + 1 - pos_));
    pos_ = p + 1;
    after_quantifier();
  }

  // One member of a class: a set (class escape, [:name:]) or a single byte.
  struct Member {
    ByteSet set;
    bool single = false;
    unsigned char byte = 0;
  };

  std::optional<Member> class_member() {
    const size_t at = pos_;
    const char c = peek();
    if (c == '[' && (peek(1) == ':' || peek(1) == '.' || peek(1) == '=')) {
      if (peek(1) != ':') {
        fail(at, "collating element");
        return std::nullopt;
      }
      const size_t end = in_.find(":]", pos_ + 2);
      if (end == std::string_view::npos) {
        fail(at, "unterminated class name");
        return std::nullopt;
      }
      std::string_view name = in_.substr(pos_ + 2, end - pos_ - 2);
      const bool negated = !name.empty() && name[0] == '^';
      if (negated) name.remove_prefix(1);
      std::optional<ByteSet> set = posix_class(name);
      if (!set) {
        fail(at, "unknown class name");
        return std::nullopt;
      }
      pos_ = end + 2;
      return Member{negated ? ~*set : *set};
    }
    if (c != '\\') {
      ++pos_;
      return Member{{}, true, static_cast<unsigned char>(c)};
    }
    if (at_end(1)) {
      fail(at, "unterminated class");
      return std::nullopt;
    }
    const unsigned char letter = static_cast<unsigned char>(peek(1));
    if (std::optional<unsigned char> b = byte_escape(true)) return Member{{}, true, *b};
    if (!problem_.empty()) return std::nullopt;
    if (std::optional<EscapeClass> set = escape_class(static_cast<char>(letter))) {
      pos_ += 2;
      return Member{set->bytes()};
    }
    if (std::isalnum(letter)) {
      fail(at, std::string("escape \\") + static_cast<char>(letter) + " inside a class");
      return std::nullopt;
    }
    pos_ += 2;
    return Member{{}, true, letter};
  }

  // A Perl class from "[" to its closing "]".
  void char_class() {
    const size_t start = pos_;
    ++pos_;
    const bool negated = peek() == '^';
    if (negated) ++pos_;
    ByteSet set;
    bool first = true;
    for (;;) {
      if (at_end()) return fail(start, "unterminated class");
      if (peek() == ']' && !first) break;
      first = false;
      // "\E" inside a class is dropped by Perl, like outside.
      if (peek() == '\\' && peek(1) == 'E') {
        pos_ += 2;
        continue;
      }
      const size_t member_at = pos_;
      std::optional<Member> m = class_member();
      if (!m) return;
      if (peek() == '-' && !at_end(1) && peek(1) != ']') {
        ++pos_;
        std::optional<Member> hi = class_member();
        if (!hi) return;
        if (!m->single || !hi->single) return fail(member_at, "range with a class at one end");
        if (hi->byte < m->byte) return fail(member_at, "range out of order");
        for (int b = m->byte; b <= hi->byte; ++b) set.set(b);
        continue;
      }
      if (m->single) set.set(m->byte);
      else set |= m->set;
    }
    ++pos_;  // the closing "]"
    const std::string written(in_.substr(start, pos_ - start));
    ByteSet meant = negated ? ~fold_case(set) : fold_case(set);
    meant.reset(0);
    // Kept as written when the C library reads the text as the same set
    // (it differs on backslashes, and on ranges whose ends fold).
    if (posix_set(written) == meant) {
      out_ += written;
      return;
    }
    set.reset(0);
    if (!negated && set.none()) return fail(start, "class of the NUL byte only");
    std::string ere;
    if (negated && set.none()) {
      ere = ".";  // every byte but NUL
    } else if (!negated && set.count() == 1) {
      ere = byte_atom(first_byte(set));  // a single byte reads best as itself
    } else {
      ere = bracket_for(set, negated);
    }
    if (posix_set(ere) != meant) return fail(start, "class the C library cannot express");
    out_ += ere;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::string problem_;
};

}  // namespace

RegexTranslation translate_legacy_regex(std::string_view keyword) { return Translator(keyword).run(); }

}  // namespace bw::compiler
