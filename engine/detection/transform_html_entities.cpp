// HTML character references, decoded as a browser decodes them in text:
// the full set of named characters (transform_tables.cpp), the legacy
// names read without ';' (&lt &amp &copy ..., and as the longest such
// prefix: "&notit;" is "¬it;"), and numeric references in decimal or hex,
// with or without ';' and with any number of leading zeros.
//
// Numeric references that name no character become U+FFFD as in a browser:
// zero, surrogates and anything past U+10FFFF; 0x80-0x9F map through
// Windows-1252 as a browser maps them. A '&' that starts no reference
// ("&#;", "&#x", "&foo") is kept as written. Attribute values differ in one
// rule a browser has (a legacy name followed by '=' or a letter is not
// decoded there); that rule is not applied, so "?a=1&copy=2" decodes: a
// rule never knows which context a value reaches, and decoding more only
// shows more.
#include <algorithm>

#include "engine/detection/transform_internal.h"

namespace bw::detection::transform_detail {
namespace {

// Windows-1252 meanings of 0x80-0x9F; 0 where the byte has none.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Digits beyond this value cannot bring it back in range.
constexpr uint32_t kPastUnicode = 0x110000;

uint32_t numeric_code_point(uint32_t value) {
  if (value == 0 || value >= kPastUnicode || is_surrogate(value)) return kReplacementCharacter;
  if (value >= 0x80 && value <= 0x9F && kWindows1252High[value - 0x80] != 0) return kWindows1252High[value - 0x80];
  return value;
}

// p is past "&#". Returns past the reference, or null when none starts here.
const char* numeric_reference(const char* p, const char* end, Sink& sink) {
  const bool hex = p < end && (*p == 'x' || *p == 'X');
  if (hex) ++p;
  const uint32_t base = hex ? 16 : 10;
  const char* digits = p;
  uint32_t value = 0;
  for (; p < end; ++p) {
    const int d = hex ? hex_value(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
    if (d < 0) break;
    value = std::min(value * base + static_cast<uint32_t>(d), kPastUnicode);
  }
  if (p == digits) return nullptr;
  if (p < end && *p == ';') ++p;
  sink.put_utf8(numeric_code_point(value));
  return p;
}

std::string_view entry_name(const NamedCharacter& e) {
  return std::string_view(kNamedCharacterNames + e.name_offset, e.name_length);
}

// name: one or more ASCII letters and digits.
const NamedCharacter* find_named(std::string_view name) {
  const auto c = static_cast<unsigned char>(name[0]);
  const NamedCharacter* begin = kNamedCharacters + kNamedCharacterFirst[c];
  const NamedCharacter* end = kNamedCharacters + kNamedCharacterFirst[c + 1];
  const NamedCharacter* it =
      std::lower_bound(begin, end, name, [](const NamedCharacter& e, std::string_view n) { return entry_name(e) < n; });
  return it != end && entry_name(*it) == name ? it : nullptr;
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// p is past "&". Returns past the reference, or null when none starts here.
const char* named_reference(const char* p, const char* end, Sink& sink) {
  const char* run_end = p;
  while (run_end < end && is_alnum(*run_end)) ++run_end;
  const size_t run = static_cast<size_t>(run_end - p);
  if (run == 0) return nullptr;
  if (run_end < end && *run_end == ';') {
    if (const NamedCharacter* e = find_named(std::string_view(p, run))) {
      sink.append(e->value, e->value_length);
      return run_end + 1;
    }
  }
  // Without a ';' only a legacy name counts, and the longest one wins.
  for (size_t n = std::min(run, kLongestLegacyName); n >= 2; --n) {
    const NamedCharacter* e = find_named(std::string_view(p, n));
    if (e && e->legacy) {
      sink.append(e->value, e->value_length);
      return p + n;
    }
  }
  return nullptr;
}

}  // namespace

bool html_entities(std::string_view in, std::string& out) {
  const char* p = in.data();
  const char* end = p + in.size();
  const char* amp = find_byte(p, end, '&');
  if (amp == end) return false;
  // Two names ("&nGt;", "&nLt;") decode to one byte more than they read.
  Sink sink(out, in.size() + 8);
  while (amp != end) {
    sink.append(p, amp);
    const char* next =
        amp + 1 < end && amp[1] == '#' ? numeric_reference(amp + 2, end, sink) : named_reference(amp + 1, end, sink);
    if (next) {
      p = next;
    } else {
      sink.put('&');
      p = amp + 1;
    }
    amp = find_byte(p, end, '&');
  }
  sink.append(p, end);
  sink.finish();
  return true;
}

}  // namespace bw::detection::transform_detail
