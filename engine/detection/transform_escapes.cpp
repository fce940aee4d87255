// Backslash escapes of the two languages a browser reads besides HTML:
// JavaScript string escapes and CSS escapes, decoded to UTF-8.
//
// Both read a backslash before an ordinary character as that character
// ("\a" is "a", "\\" is "\"), and both drop a backslash before a line end
// (a line continuation). An escape that the language itself rejects ("\x4",
// "\u{110000}") keeps its backslash and is otherwise copied as written; a
// backslash at the very end is kept. A backslash before a byte of a
// multi-byte character is dropped and the character left whole.
//
// Characters UTF-8 cannot carry become U+FFFD, as both languages' engines
// produce when they write such a string out: a lone UTF-16 surrogate in
// JavaScript (a high and a low surrogate escape in a row are one
// character), and zero, a surrogate or a value past U+10FFFF in CSS.
#include "engine/detection/transform_internal.h"

namespace bw::detection::transform_detail {
namespace {

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// "\u2028" and "\u2029" in UTF-8: line terminators in JavaScript.
bool is_js_line_separator(const char* p, const char* end) {
  return end - p >= 3 && p[0] == '\xE2' && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9');
}

// A "\u" escape at p: "\uHHHH" or "\u{H...}" with a value up to U+10FFFF.
// Returns its length and sets *cp, or returns 0 when malformed.
size_t js_unicode_escape(const char* p, const char* end, uint32_t* cp) {
  if (end - p < 3 || p[0] != '\\' || p[1] != 'u') return 0;
  if (p[2] != '{') {
    if (end - p < 6) return 0;
    uint32_t value = 0;
    for (int i = 2; i < 6; ++i) {
      const int d = hex_value(p[i]);
      if (d < 0) return 0;
      value = value * 16 + static_cast<uint32_t>(d);
    }
    *cp = value;
    return 6;
  }
  const char* q = p + 3;
  uint32_t value = 0;
  for (; q < end && hex_value(*q) >= 0; ++q) {
    value = std::min<uint32_t>(value * 16 + static_cast<uint32_t>(hex_value(*q)), kMaxCodePoint + 1);
  }
  if (q == p + 3 || q == end || *q != '}' || value > kMaxCodePoint) return 0;
  *cp = value;
  return static_cast<size_t>(q + 1 - p);
}

// Decodes the escape at p (a backslash, p + 1 < end) and returns past it.
const char* js_escape(const char* p, const char* end, Sink& sink) {
  const char c = p[1];
  switch (c) {
    case 'n': sink.put('\n'); return p + 2;
    case 't': sink.put('\t'); return p + 2;
    case 'r': sink.put('\r'); return p + 2;
    case 'b': sink.put('\b'); return p + 2;
    case 'f': sink.put('\f'); return p + 2;
    case 'v': sink.put('\v'); return p + 2;
    case '\n': return p + 2;
    case '\r': return p + 2 < end && p[2] == '\n' ? p + 3 : p + 2;
    case 'x': {
      const int byte = end - p >= 4 ? hex_pair(p + 2) : -1;
      if (byte < 0) break;
      sink.put_utf8(static_cast<uint32_t>(byte));
      return p + 4;
    }
    case 'u': {
      uint32_t cp = 0;
      const size_t length = js_unicode_escape(p, end, &cp);
      if (length == 0) break;
      p += length;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t low = 0;
        const size_t low_length = js_unicode_escape(p, end, &low);
        if (low_length != 0 && low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          p += low_length;
        }
      }
      sink.put_utf8(is_surrogate(cp) ? kReplacementCharacter : cp);
      return p;
    }
    default:
      if (is_octal(c)) {
        // Legacy octal: up to three digits while the value stays below 256.
        const char* q = p + 1;
        uint32_t value = 0;
        const int max_digits = c <= '3' ? 3 : 2;
        for (int i = 0; i < max_digits && q < end && is_octal(*q); ++i, ++q) value = value * 8 + (*q - '0');
        sink.put_utf8(value);
        return q;
      }
      if (is_js_line_separator(p + 1, end)) return p + 4;
      if (static_cast<unsigned char>(c) >= 0x80) return p + 1;
      sink.put(c);
      return p + 2;
  }
  sink.put('\\');
  return p + 1;
}

bool is_css_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Decodes the escape at p (a backslash, p + 1 < end) and returns past it.
const char* css_escape(const char* p, const char* end, Sink& sink) {
  const char c = p[1];
  if (hex_value(c) >= 0) {
    const char* q = p + 1;
    uint32_t value = 0;
    for (int i = 0; i < 6 && q < end && hex_value(*q) >= 0; ++i, ++q)
      value = value * 16 + static_cast<uint32_t>(hex_value(*q));
    // One blank after the digits ends the escape and belongs to it.
    if (q < end && is_css_blank(*q)) q += (*q == '\r' && q + 1 < end && q[1] == '\n') ? 2 : 1;
    const bool bad = value == 0 || value > kMaxCodePoint || is_surrogate(value);
    sink.put_utf8(bad ? kReplacementCharacter : value);
    return q;
  }
  if (c == '\n' || c == '\f') return p + 2;
  if (c == '\r') return p + 2 < end && p[2] == '\n' ? p + 3 : p + 2;
  if (static_cast<unsigned char>(c) >= 0x80) return p + 1;
  sink.put(c);
  return p + 2;
}

template <typename Escape>
bool decode_backslashes(std::string_view in, std::string& out, Escape escape) {
  const char* p = in.data();
  const char* end = p + in.size();
  const char* slash = find_byte(p, end, '\\');
  if (slash == end) return false;
  Sink sink(out, in.size() + 8);
  while (slash != end) {
    sink.append(p, slash);
    if (slash + 1 == end) {
      sink.put('\\');
      p = end;
      break;
    }
    p = escape(slash, end, sink);
    slash = find_byte(p, end, '\\');
  }
  sink.append(p, end);
  sink.finish();
  return true;
}

}  // namespace

bool js_escapes(std::string_view in, std::string& out) { return decode_backslashes(in, out, js_escape); }

bool css_escapes(std::string_view in, std::string& out) { return decode_backslashes(in, out, css_escape); }

}  // namespace bw::detection::transform_detail
