// Character references as a browser decodes them in attribute values, and
// the small helpers around them. Only the named references that spell ASCII
// (and the no-break space) are known here: those are the ones an attacker
// uses to hide a scheme, a quote or a bracket; any other name stays as
// written, which changes nothing the detector looks for.
#include "engine/detection/html_detector_chars.h"

#include <algorithm>
#include <cstring>

namespace bw::detection::html {
namespace {

struct NamedReference {
  std::string_view name;  // without '&' and ';'
  const char* bytes;      // what it stands for
  bool legacy;            // also taken without ';'
};

constexpr NamedReference kNamedReferences[] = {
    {"Tab", "\t", false},       {"NewLine", "\n", false},   {"excl", "!", false},
    {"quot", "\"", true},       {"QUOT", "\"", true},       {"num", "#", false},
    {"dollar", "$", false},     {"percnt", "%", false},     {"amp", "&", true},
    {"AMP", "&", true},         {"apos", "'", false},       {"lpar", "(", false},
    {"rpar", ")", false},       {"ast", "*", false},        {"midast", "*", false},
    {"plus", "+", false},       {"comma", ",", false},      {"period", ".", false},
    {"sol", "/", false},        {"colon", ":", false},      {"semi", ";", false},
    {"lt", "<", true},          {"LT", "<", true},          {"equals", "=", false},
    {"gt", ">", true},          {"GT", ">", true},          {"quest", "?", false},
    {"commat", "@", false},     {"lsqb", "[", false},       {"lbrack", "[", false},
    {"bsol", "\\", false},      {"rsqb", "]", false},       {"rbrack", "]", false},
    {"Hat", "^", false},        {"lowbar", "_", false},     {"UnderBar", "_", false},
    {"grave", "`", false},      {"DiacriticalGrave", "`", false},
    {"lcub", "{", false},       {"lbrace", "{", false},     {"verbar", "|", false},
    {"vert", "|", false},       {"VerticalLine", "|", false},
    {"rcub", "}", false},       {"rbrace", "}", false},     {"nbsp", "\xC2\xA0", true},
    {"NonBreakingSpace", "\xC2\xA0", false},
};

// Bit n set: some entry's name has n letters.
constexpr uint32_t name_lengths() {
  uint32_t lengths = 0;
  for (const NamedReference& r : kNamedReferences) lengths |= 1u << r.name.size();
  return lengths;
}
constexpr uint32_t kNameLengths = name_lengths();

const NamedReference* find_reference(std::string_view name) {
  // Most references in ordinary text (&ndash;, &eacute;) are none of these:
  // a length no entry has rejects them at once.
  if (name.size() >= 32 || (kNameLengths & (1u << name.size())) == 0) return nullptr;
  for (const NamedReference& r : kNamedReferences)
    if (r.name.size() == name.size() && r.name[0] == name[0] && r.name == name) return &r;
  return nullptr;
}

// What a browser substitutes for numeric references to the C1 range: the
// windows-1252 characters (0 where the code point stays as it is).
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E,
    0x0178};

}  // namespace

bool equals_ci(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (to_lower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lower_word[i])) return false;
  return true;
}

bool starts_with_ci(std::string_view text, std::string_view lower_word) {
  return text.size() >= lower_word.size() && equals_ci(text.substr(0, lower_word.size()), lower_word);
}

bool contains_ci(std::string_view text, std::string_view lower_word) {
  if (lower_word.empty()) return true;
  if (text.size() < lower_word.size()) return false;
  for (size_t i = 0; i + lower_word.size() <= text.size(); ++i)
    if (to_lower(static_cast<unsigned char>(text[i])) == static_cast<unsigned char>(lower_word[0]) &&
        equals_ci(text.substr(i, lower_word.size()), lower_word))
      return true;
  return false;
}

int encode_utf8(uint32_t cp, unsigned char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// Decodes the reference whose '&' is at `amp`: writes its bytes to `out`
// (room for 4), sets `*size`, and returns the offset just past it; returns
// `amp` + 1 with `*size` 0 when no reference starts there.
size_t decode_reference(std::string_view raw, size_t amp, unsigned char* out, int* size) {
  const size_t n = raw.size();
  size_t p = amp + 1;
  *size = 0;
  if (p < n && raw[p] == '#') {
    ++p;
    const bool hex = p < n && (raw[p] | 0x20) == 'x';
    if (hex) ++p;
    uint32_t value = 0;
    size_t digits_from = p;
    for (; p < n; ++p) {
      const unsigned char c = static_cast<unsigned char>(raw[p]);
      const int d = hex ? hex_value(c) : (is_ascii_digit(c) ? c - '0' : -1);
      if (d < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      if (value > 0x10FFFF) value = 0x110000;  // saturate: out of range either way
    }
    if (p == digits_from) return amp + 1;
    if (p < n && raw[p] == ';') ++p;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) value = kWindows1252[value - 0x80];
    *size = encode_utf8(value, out);
    return p;
  }
  size_t name_end = p;
  while (name_end < n && name_end - p < 32 && is_ascii_alnum(static_cast<unsigned char>(raw[name_end]))) ++name_end;
  if (name_end == p) return amp + 1;
  const NamedReference* ref = find_reference(raw.substr(p, name_end - p));
  if (ref == nullptr) return amp + 1;
  const bool semicolon = name_end < n && raw[name_end] == ';';
  // Without ';' a browser decodes only the legacy names, and inside an
  // attribute not when '=' follows (a letter or digit would have joined the
  // name above).
  if (!semicolon && (!ref->legacy || (name_end < n && raw[name_end] == '='))) return amp + 1;
  const std::string_view bytes(ref->bytes);
  *size = static_cast<int>(bytes.size());
  std::memcpy(out, bytes.data(), bytes.size());
  return semicolon ? name_end + 1 : name_end;
}

int ValueChars::decode_reference() {
  const size_t next = html::decode_reference(raw_, pos_ - 1, pending_, &pending_size_);
  if (pending_size_ == 0) return '&';
  pos_ = next;
  pending_at_ = 1;
  return pending_[0];
}

int PercentChars::next() {
  int c = pull();
  if (c != '%') return c;
  int high = pull();
  if (high < 0) return '%';
  int low = pull();
  if (hex_value(static_cast<unsigned char>(high)) >= 0 && low >= 0 && hex_value(static_cast<unsigned char>(low)) >= 0)
    return hex_value(static_cast<unsigned char>(high)) * 16 + hex_value(static_cast<unsigned char>(low));
  look_[0] = high;
  look_[1] = low;
  look_size_ = low < 0 ? 1 : 2;
  return '%';
}

size_t decode_value(std::string_view raw, bool references, char* out, size_t cap) {
  size_t size = 0;
  for (size_t i = 0; i < raw.size() && size < cap;) {
    const size_t amp = references ? raw.find('&', i) : std::string_view::npos;
    const size_t run = std::min(std::min(amp, raw.size()) - i, cap - size);
    std::memcpy(out + size, raw.data() + i, run);
    size += run;
    i += run;
    if (i != amp || size == cap) continue;
    unsigned char bytes[4];
    int count = 0;
    const size_t next = decode_reference(raw, amp, bytes, &count);
    if (count == 0) bytes[count++] = '&';
    if (size + static_cast<size_t>(count) > cap) break;
    std::memcpy(out + size, bytes, static_cast<size_t>(count));
    size += static_cast<size_t>(count);
    i = next;
  }
  return size;
}

}  // namespace bw::detection::html
