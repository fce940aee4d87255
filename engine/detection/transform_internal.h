// Pieces shared by the transformation files: the output sink, byte-class
// scanning, hex digits, UTF-8 encoding, and the generated tables.
//
// Every transformation has the form `bool f(in, out)`: false means the
// result is `in` itself (and `out` holds nothing of use), which a first scan
// usually tells, so that the common value, with nothing to decode, costs one
// scan and no copy. True means `out` holds the result, which may still
// equal `in`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace bw::detection::transform_detail {

bool url_decode(std::string_view in, std::string& out);
bool url_decode_repeat(std::string_view in, std::string& out);
bool url_decode_unicode(std::string_view in, std::string& out);
bool percent_decode(std::string_view in, std::string& out);
bool html_entities(std::string_view in, std::string& out);
bool js_escapes(std::string_view in, std::string& out);
bool css_escapes(std::string_view in, std::string& out);
bool sql_comments(std::string_view in, std::string& out);
bool shell_evasion(std::string_view in, std::string& out);
bool path_normalize(std::string_view in, std::string& out);
bool compat_fold(std::string_view in, std::string& out);

// Writes cp (at most U+10FFFF; callers map the rest first) as UTF-8 at w
// and returns the end of what it wrote: 1 to 4 bytes.
inline char* encode_utf8(char* w, uint32_t cp) {
  if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return w;
}

// Writes a result into a std::string through a raw pointer. The string is
// sized up front to the expected length and grows only when an escape
// writes more than it read, so plain runs cost a memcpy each. Every write
// checks room: no transformation needs to prove an output bound.
class Sink {
 public:
  Sink(std::string& s, size_t expected) : s_(s) {
    s_.resize(std::max<size_t>(expected, 16));
    w_ = &s_[0];
    end_ = w_ + s_.size();
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void put(char c) {
    room(1);
    *w_++ = c;
  }
  void append(const char* p, size_t n) {
    room(n);
    std::memcpy(w_, p, n);
    w_ += n;
  }
  void append(const char* begin, const char* end) { append(begin, static_cast<size_t>(end - begin)); }
  void put_utf8(uint32_t cp) {
    room(4);
    w_ = encode_utf8(w_, cp);
  }
  size_t size() const { return static_cast<size_t>(w_ - s_.data()); }
  // The last byte written; only when size() > 0.
  char back() const { return w_[-1]; }
  void drop_back() { --w_; }
  // Cuts the output back to `n` bytes (n <= size()).
  void truncate(size_t n) { w_ = &s_[0] + n; }
  const char* data() const { return s_.data(); }
  void finish() { s_.resize(size()); }

 private:
  void room(size_t n) {
    if (static_cast<size_t>(end_ - w_) < n) grow(n);
  }
  void grow(size_t n) {
    const size_t used = size();
    s_.resize(std::max(s_.size() * 2, used + n));
    w_ = &s_[0] + used;
    end_ = &s_[0] + s_.size();
  }

  std::string& s_;
  char* w_;
  char* end_;
};

// A set of bytes, built at compile time from the characters it holds.
// The bytes that may start a sequence compat-fold rewrites.
inline constexpr std::string_view kCompatFoldLeads = "\xC0\xC1\xC2\xC4\xC5\xC7\xCA\xCB\xCD\xE0\xE1\xE2\xE3\xEA\xEF\xF0";

struct ByteSet {
  bool has[256] = {};
  constexpr explicit ByteSet(std::string_view chars) {
    for (char c : chars) has[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator[](char c) const { return has[static_cast<unsigned char>(c)]; }
};

// The first byte in [p, end) that belongs to `set`, or end.
inline const char* find_any(const char* p, const char* end, const ByteSet& set) {
  while (end - p >= 4) {
    if (set[p[0]]) return p;
    if (set[p[1]]) return p + 1;
    if (set[p[2]]) return p + 2;
    if (set[p[3]]) return p + 3;
    p += 4;
  }
  while (p < end && !set[*p]) ++p;
  return p;
}

inline const char* find_byte(const char* p, const char* end, char c) {
  const void* hit = std::memchr(p, c, static_cast<size_t>(end - p));
  return hit ? static_cast<const char*>(hit) : end;
}

// A hex digit's value, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte written by the two hex digits at p (two readable bytes), or -1.
constexpr int hex_pair(const char* p) {
  const int hi = hex_value(p[0]);
  const int lo = hex_value(p[1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

constexpr bool is_surrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Generated tables (transform_tables.cpp).
struct NamedCharacter {
  uint16_t name_offset;  // into kNamedCharacterNames
  uint8_t name_length;   // without the ';'
  uint8_t legacy;        // also read without a ';'
  uint8_t value_length;
  char value[7];  // UTF-8
};
extern const char kNamedCharacterNames[];
extern const NamedCharacter kNamedCharacters[];  // sorted by name, bytewise
extern const size_t kNamedCharacterCount;
// Entries [kNamedCharacterFirst[c], kNamedCharacterFirst[c + 1]) are the
// names that start with the ASCII byte c.
extern const uint16_t kNamedCharacterFirst[129];
extern const size_t kLongestLegacyName;

struct CompatFold {
  uint32_t code_point;
  char ascii[5];
  uint8_t length;
};
extern const CompatFold kCompatFolds[];  // sorted by code point
extern const size_t kCompatFoldCount;
// Bit (cp >> 6) set when the 64 code points from (cp & ~63) hold a fold;
// covers U+0000 to U+FFFF.
extern const uint64_t kCompatFoldBlocks[16];

}  // namespace bw::detection::transform_detail
