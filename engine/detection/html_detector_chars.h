// Character helpers of the html detector: byte classes, case-insensitive
// comparison, and the decodings a browser applies before it uses an
// attribute value: character references (every attribute value) and percent
// escapes (a URL that runs as script). All decoders are pull readers over the
// borrowed text, so that nothing is copied or allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bw::detection::html {

inline bool is_html_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
inline bool is_ascii_alpha(unsigned char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
inline bool is_ascii_digit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline unsigned char to_lower(unsigned char c) { return static_cast<unsigned char>(c - 'A') < 26 ? c + 32 : c; }
// Value of a hex digit, or -1.
inline int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  unsigned char l = c | 0x20;
  return (l >= 'a' && l <= 'f') ? l - 'a' + 10 : -1;
}
// Characters that continue a script identifier, and so make a following
// '(' a call.
inline bool is_js_ident(unsigned char c) { return is_ascii_alnum(c) || c == '_' || c == '$' || c >= 0x80; }

// REQUIRES: `lower_word` is lower case ASCII.
bool equals_ci(std::string_view text, std::string_view lower_word);
bool starts_with_ci(std::string_view text, std::string_view lower_word);
bool contains_ci(std::string_view text, std::string_view lower_word);

// Writes `cp` as UTF-8 into `out` (room for 4); returns the byte count.
int encode_utf8(uint32_t cp, unsigned char* out);

// Decodes the character reference whose '&' is at `amp`, as a browser does
// inside an attribute value: writes its bytes to `out` (room for 4), sets
// `*size` and returns the offset just past it. When no reference starts
// there, `*size` is 0 and the result is `amp` + 1.
size_t decode_reference(std::string_view raw, size_t amp, unsigned char* out, int* size);

// Reads a text byte by byte; with `references` it decodes character
// references as a browser does inside an attribute value: numeric ones with
// or without ';', named ones with ';', and the few legacy names a browser
// also takes without ';' unless a letter, digit or '=' follows. Characters
// above U+007F come out as UTF-8.
class ValueChars {
 public:
  ValueChars(std::string_view raw, bool references) : raw_(raw), references_(references) {}
  // The next byte, or -1 at the end.
  int next() {
    if (pending_at_ < pending_size_) return pending_[pending_at_++];
    if (pos_ >= raw_.size()) return -1;
    unsigned char c = static_cast<unsigned char>(raw_[pos_++]);
    if (c != '&' || !references_) return c;
    return decode_reference();
  }
  // Bytes of the raw text consumed so far.
  size_t consumed() const { return pos_; }

 private:
  int decode_reference();

  std::string_view raw_;
  bool references_;
  size_t pos_ = 0;
  unsigned char pending_[4] = {};
  int pending_size_ = 0;
  int pending_at_ = 0;
};

// Decodes %HH escapes on top of a ValueChars reader, as a browser does with
// the body of a javascript: URL before running it.
class PercentChars {
 public:
  explicit PercentChars(ValueChars* in) : in_(in) {}
  int next();

 private:
  int pull() {
    if (look_size_ > 0) {
      int c = look_[0];
      look_[0] = look_[1];
      --look_size_;
      return c;
    }
    return in_->next();
  }
  ValueChars* in_;
  int look_[2] = {};
  int look_size_ = 0;
};

// Decodes the whole of `raw` (references when `references`) into `out`,
// at most `cap` bytes; returns the size written.
size_t decode_value(std::string_view raw, bool references, char* out, size_t cap);

}  // namespace bw::detection::html
