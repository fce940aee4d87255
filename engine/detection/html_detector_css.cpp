// Style that runs script. The text is first brought to the form the CSS
// parser sees (comments gone, escapes resolved, NULs dropped, full-width
// letters folded), window by window into a stack buffer, then searched at
// its ':' bytes:
//   ':' "expression("               IE's script expressions (blanks between)
//   "behavior" / "-moz-binding" ':' "url("   IE behaviors, XBL bindings
//   "javascript:" (and kin) whose body acts, in url(), a string or a value
// Text without any byte that could hide a word is searched as it is.
#include "engine/detection/html_detector_css.h"

#include <cstring>

#include "engine/detection/html_detector_chars.h"
#include "engine/detection/html_detector_url.h"

namespace bw::detection::html {
namespace {

constexpr size_t kWindowBytes = 4096;
// Bytes carried from one window into the next, so that a construct cut by
// the window's end is seen whole in the next one.
constexpr size_t kCarryBytes = 256;
// Script text after a scheme examined for an effect.
constexpr size_t kSchemeBodyBytes = 256;

bool is_css_name(unsigned char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

// Blanks for the purpose of finding what precedes a word: white space,
// control characters and anything not ASCII (old IE took Unicode spaces).
bool is_css_filler(unsigned char c) { return c <= 0x20 || c >= 0x80; }

// CSS takes a URL inside url(...), in a string (@import, -o-link) or as a
// property's value; a scheme elsewhere ("?next=javascript:") is no URL.
bool opens_url(std::string_view text, size_t word_start) {
  while (word_start > 0 && is_css_filler(static_cast<unsigned char>(text[word_start - 1]))) --word_start;
  if (word_start == 0) return false;
  const char before = text[word_start - 1];
  return before == '(' || before == '"' || before == '\'' || before == ':';
}

// Judges the word before the ':' at `i`: a behavior or binding property
// whose value is url(...), or a script scheme in a URL place.
const char* judge_colon(std::string_view text, size_t i) {
  size_t word_end = i;
  while (word_end > 0 && is_css_filler(static_cast<unsigned char>(text[word_end - 1]))) --word_end;
  // Every word looked for ends in 'r', 'g' or 't'; most colons follow others.
  const unsigned char last = word_end > 0 ? static_cast<unsigned char>(text[word_end - 1] | 0x20) : 0;
  if (last != 'r' && last != 'g' && last != 't') return nullptr;
  size_t word_start = word_end;
  while (word_start > 0 && word_end - word_start < 16 && is_css_name(static_cast<unsigned char>(text[word_start - 1])))
    --word_start;
  const std::string_view word = text.substr(word_start, word_end - word_start);
  if (word.size() < 7) return nullptr;
  if (equals_ci(word, "behavior") || equals_ci(word, "-ms-behavior") || equals_ci(word, "-moz-binding")) {
    size_t after = i + 1;
    while (after < text.size() && is_css_filler(static_cast<unsigned char>(text[after]))) ++after;
    return starts_with_ci(text.substr(after), "url(") ? "style behavior or binding" : nullptr;
  }
  if (word_end == i && (equals_ci(word, "javascript") || equals_ci(word, "vbscript") || equals_ci(word, "livescript")))
    return opens_url(text, word_start) && text_has_effect(text.substr(i + 1, kSchemeBodyBytes)) ? "script URL in style"
                                                                                                  : nullptr;
  return nullptr;
}

// Offset of the first byte at or after `i` that `table` marks, or the size.
// Plain bytes are skipped eight at a time: most text has none to stop at.
template <typename Table>
size_t next_marked(std::string_view in, size_t i, const Table& table) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  while (i + 8 <= n && !(table.of[p[i]] | table.of[p[i + 1]] | table.of[p[i + 2]] | table.of[p[i + 3]] |
                         table.of[p[i + 4]] | table.of[p[i + 5]] | table.of[p[i + 6]] | table.of[p[i + 7]]))
    i += 8;
  while (i < n && !table.of[p[i]]) ++i;
  return i;
}

// Every construct has a ':' before its word ("x:expression(",
// "behavior:url(", "javascript:"), so the search runs from colon to colon.
const char* search(std::string_view text) {
  for (size_t i = text.find(':'); i != std::string_view::npos; i = text.find(':', i + 1)) {
    if (const char* reason = judge_colon(text, i)) return reason;
    size_t after = i + 1;
    while (after < text.size() && is_css_filler(static_cast<unsigned char>(text[after]))) ++after;
    constexpr std::string_view kExpression = "expression(";
    if (after < text.size() && (text[after] | 0x20) == 'e' && starts_with_ci(text.substr(after), kExpression))
      return "style expression()";
  }
  return nullptr;
}

// Bytes the normalizer stops at in text that holds a comment: besides the
// rare ones, '/' and the quotes and newlines that tell whether a "/*" sits
// in a string.
struct CommentTextTable {
  bool of[256] = {};
  constexpr CommentTextTable() {
    for (unsigned char c : {'\0', '\\', static_cast<char>(0xEF), '"', '\'', '\n', '/'}) of[c] = true;
  }
};
constexpr CommentTextTable kCommentTextStops;

// Value of a CSS escape's code point as one byte: ASCII as it is,
// full-width forms folded to ASCII, anything else one non-ASCII stand-in.
char escaped_byte(uint32_t cp) {
  if (cp < 0x80) return static_cast<char>(cp);
  if (cp >= 0xFF01 && cp <= 0xFF5E) return static_cast<char>(cp - 0xFF01 + 0x21);
  return static_cast<char>(0x80);
}

// A backslash escape at `i`: writes what it stands for (nothing for an
// escaped newline or NUL) and returns the offset after it.
size_t css_escape(std::string_view in, size_t i, char* out, size_t* o) {
  const size_t n = in.size();
  if (++i >= n) return n;
  const unsigned char c = static_cast<unsigned char>(in[i]);
  if (c == '\n') return i + 1;
  if (hex_value(c) < 0) {
    out[(*o)++] = static_cast<char>(c);
    return i + 1;
  }
  uint32_t cp = 0;
  size_t digits = 0;
  for (; digits < 6 && i < n && hex_value(static_cast<unsigned char>(in[i])) >= 0; ++digits, ++i)
    cp = cp * 16 + static_cast<uint32_t>(hex_value(static_cast<unsigned char>(in[i])));
  if (i < n && is_html_space(static_cast<unsigned char>(in[i]))) ++i;  // one blank belongs to the escape
  if (cp != 0) out[(*o)++] = escaped_byte(cp);
  return i;
}

// Offset of the first NUL, '\\' or 0xEF at or after `i`, or the size: the
// only bytes to stop at where no comment opens. They are rare, so each is
// looked for on its own at memchr's pace.
size_t next_rare_special(std::string_view in, size_t i) {
  size_t first = in.size();
  for (char c : {'\0', '\\', static_cast<char>(0xEF)}) {
    const void* at = i < first ? std::memchr(in.data() + i, c, first - i) : nullptr;
    if (at != nullptr) first = static_cast<size_t>(static_cast<const char*>(at) - in.data());
  }
  return first;
}

// Whether "/*" occurs; found from its '*', which is rarer than '/'.
bool has_comment(std::string_view in) {
  for (size_t star = in.find('*', 1); star != std::string_view::npos; star = in.find('*', star + 1))
    if (in[star - 1] == '/') return true;
  return false;
}

// Writes `in` as the CSS parser sees it into `out` (room for in.size()):
// comments dropped outside strings ("/*" in a string opens none, which
// IE's "*//*" trick relies on), escapes resolved, NULs dropped, full-width
// letters (EF BC 81..EF BD 9E) folded to ASCII.
size_t normalize(std::string_view in, char* out) {
  const size_t n = in.size();
  const bool comments = has_comment(in);
  size_t o = 0;
  char quote = 0;
  for (size_t i = 0; i < n;) {
    const size_t special = comments ? next_marked(in, i, kCommentTextStops) : next_rare_special(in, i);
    std::memcpy(out + o, in.data() + i, special - i);
    o += special - i;
    i = special;
    if (i == n) break;
    const unsigned char c = static_cast<unsigned char>(in[i]);
    switch (c) {
      case 0:
        ++i;
        break;
      case '"':
      case '\'':
        quote = quote == 0 ? static_cast<char>(c) : quote == c ? 0 : quote;
        out[o++] = static_cast<char>(c);
        ++i;
        break;
      case '\n':
        quote = 0;  // a string ends at a newline, unclosed
        out[o++] = '\n';
        ++i;
        break;
      case '/':
        if (quote == 0 && i + 1 < n && in[i + 1] == '*') {
          const size_t close = in.find("*/", i + 2);
          i = close == std::string_view::npos ? n : close + 2;
        } else {
          out[o++] = '/';
          ++i;
        }
        break;
      case '\\':
        i = css_escape(in, i, out, &o);
        break;
      default: {  // 0xEF
        const unsigned char second = i + 1 < n ? static_cast<unsigned char>(in[i + 1]) : 0;
        const unsigned char third = i + 2 < n ? static_cast<unsigned char>(in[i + 2]) : 0;
        if ((second == 0xBC && third >= 0x81 && third <= 0xBF) || (second == 0xBD && third >= 0x80 && third <= 0x9E)) {
          out[o++] = escaped_byte(0xF000u | (static_cast<uint32_t>(second & 0x3F) << 6) | (third & 0x3Fu));
          i += 3;
        } else {
          out[o++] = static_cast<char>(c);
          ++i;
        }
        break;
      }
    }
  }
  return o;
}

// Whether anything may spell the text otherwise: an escape, a NUL, a
// full-width letter, a comment, a character reference ("&" before a blank
// spells nothing).
bool needs_normalizing(std::string_view css, bool references) {
  if (next_rare_special(css, 0) < css.size() || has_comment(css)) return true;
  if (!references) return false;
  for (size_t amp = css.find('&'); amp != std::string_view::npos; amp = css.find('&', amp + 1))
    if (amp + 1 < css.size() && (css[amp + 1] == '#' || is_ascii_alpha(static_cast<unsigned char>(css[amp + 1]))))
      return true;
  return false;
}

}  // namespace

const char* css_runs_script(std::string_view css, bool references) {
  if (!needs_normalizing(css, references))
    return css.find(':') == std::string_view::npos ? nullptr : search(css);
  // Window by window: references first (attribute values), then CSS's own
  // spelling; windows overlap so that a construct cut at one window's end is
  // whole in the next. Neither step makes the text longer.
  char decoded[kWindowBytes];
  char normalized[kWindowBytes];
  for (size_t from = 0;; from += kWindowBytes - kCarryBytes) {
    std::string_view window = css.substr(from, kWindowBytes);
    if (references && window.find('&') != std::string_view::npos)
      window = std::string_view(decoded, decode_value(window, true, decoded, sizeof decoded));
    if (const char* reason = search(std::string_view(normalized, normalize(window, normalized)))) return reason;
    if (from + kWindowBytes >= css.size()) return nullptr;
  }
}

}  // namespace bw::detection::html
