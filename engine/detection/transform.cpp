// Names, codes and dispatch of the transformations, and the two that need
// no file of their own (NUL removal, ASCII lower case). Each of the others
// lives in transform_<name>.cpp; transform_internal.h says what they share.
#include "engine/detection/transform.h"

#include "engine/detection/transform_internal.h"

namespace bw::detection {

namespace transform_detail {
namespace {

// Returns false and leaves `out` untouched when there is no NUL, so that transform_view can return
// `in` itself. Otherwise it copies the runs between NULs: "a\0b\0" becomes "ab". The result is
// never longer than `in`.
bool remove_nul(std::string_view in, std::string& out) {
  const char* p = in.data();
  const char* end = p + in.size();
  const char* nul = find_byte(p, end, '\0');
  if (nul == end) return false;
  Sink sink(out, in.size());
  while (nul != end) {
    sink.append(p, nul);
    p = nul + 1;
    nul = find_byte(p, end, '\0');
  }
  sink.append(p, end);
  sink.finish();
  return true;
}

// Eight bytes at a time: bit 7 of each byte of the result is set when that
// byte is an ASCII capital. No carry crosses a byte: each sum stays below 0x100.
uint64_t capitals(uint64_t w) {
  // Clearing bit 7 first means no sum carries into the next byte: 0x7F + 0x3F = 0xBE. Bit 7 of
  // at_least_a marks low7 >= 'A'; bit 7 of past_z marks low7 > 'Z'. For 'Q' (0x51), 0x51 + 0x3F =
  // 0x90 sets the bit and 0x51 + 0x25 = 0x76 does not, so 'Q' is a capital. ~w drops bytes such as
  // 0xC1, whose low seven bits read 'A'.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low7 = w & (0x7F * kOnes);
  const uint64_t at_least_a = low7 + (0x80 - 'A') * kOnes;
  const uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kOnes;
  return at_least_a & ~past_z & ~w & (0x80 * kOnes);
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool lowercase(std::string_view in, std::string& out) {
  const char* p = in.data();
  const size_t n = in.size();
  size_t first = 0;
  // The first pass only finds the first block of eight with a capital, writing nothing. The byte
  // loop after it finds the exact position, so text without capitals costs no allocation.
  for (uint64_t w; first + 8 <= n; first += 8) {
    std::memcpy(&w, p + first, 8);
    if (capitals(w)) break;
  }
  while (first < n && !is_upper(p[first])) ++first;
  if (first == n) return false;
  // Bytes before the first capital are copied unchanged; from there on, every capital is lowered.
  out.resize(n);
  char* o = &out[0];
  std::memcpy(o, p, first);
  size_t i = first;
  for (uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    // Shifting 0x80 right by 2 gives 0x20 within the same byte, so each capital gains the case bit
    // and nothing else changes: 0x51 becomes 0x71.
    w |= capitals(w) >> 2;  // 0x80 >> 2 is the case bit
    std::memcpy(o + i, &w, 8);
  }
  // Handles the last one to seven bytes; adding 32 equals setting 0x20 for a capital.
  for (; i < n; ++i) o[i] = is_upper(p[i]) ? static_cast<char>(p[i] + 32) : p[i];
  return true;
}

}  // namespace
}  // namespace transform_detail

namespace {

using TransformFn = bool (*)(std::string_view, std::string&);

struct TransformEntry {
  std::string_view name;
  TransformFn fn;
};

// Indexed by code - 1.
constexpr TransformEntry kTransforms[kTransformCodeMax] = {
    {"url-decode", transform_detail::url_decode},
    {"url-decode-repeat", transform_detail::url_decode_repeat},
    {"url-decode-unicode", transform_detail::url_decode_unicode},
    {"html-entities", transform_detail::html_entities},
    {"js-escapes", transform_detail::js_escapes},
    {"css-escapes", transform_detail::css_escapes},
    {"sql-comments", transform_detail::sql_comments},
    {"shell-evasion", transform_detail::shell_evasion},
    {"path-normalize", transform_detail::path_normalize},
    {"remove-nul", transform_detail::remove_nul},
    {"lowercase", transform_detail::lowercase},
    {"compat-fold", transform_detail::compat_fold},
    {"percent-decode", transform_detail::percent_decode},
};

// Codes outside 1..kTransformCodeMax give nullptr, which transform_name, transform_view and
// apply_transform treat as no name or no change.
const TransformEntry* entry_of(Transform t) {
  const int code = static_cast<int>(t);
  return code >= 1 && code <= kTransformCodeMax ? &kTransforms[code - 1] : nullptr;
}

}  // namespace

std::string_view transform_name(Transform t) {
  const TransformEntry* e = entry_of(t);
  return e ? e->name : std::string_view();
}

// Compares names exactly, so case matters. A linear search is enough for thirteen entries.
std::optional<Transform> transform_from_name(std::string_view name) {
  for (int code = 1; code <= kTransformCodeMax; ++code) {
    if (kTransforms[code - 1].name == name) return static_cast<Transform>(code);
  }
  return std::nullopt;
}

std::optional<Transform> transform_from_code(int code) {
  if (code < 1 || code > kTransformCodeMax) return std::nullopt;
  return static_cast<Transform>(code);
}

// If the function reports no change, `in` is returned and whatever it left in `out` is ignored.
std::string_view transform_view(Transform t, std::string_view in, std::string& out) {
  const TransformEntry* e = entry_of(t);
  if (e && e->fn(in, out)) return out;
  return in;
}

const std::vector<std::string_view>& transform_triggers(Transform t) {
  static const std::vector<std::string_view> kNone;
  static const std::vector<std::string_view> kUrl{"%", "+"};
  static const std::vector<std::string_view> kPercent{"%"};
  static const std::vector<std::string_view> kEntities{"&"};
  static const std::vector<std::string_view> kBackslash{"\\"};
  // A single space between words stays; a run of blanks is compacted.
  static const std::vector<std::string_view> kSql{"/*", "*/", "--", "#",  "\t", "\n", "\v",
                                                  "\f", "\r", "\xA0", "  "};
  static const std::vector<std::string_view> kShell{"'", "\"", "\\", "$", "^", "``", "{"};
  // A leading "." segment goes, which leaves a part of the text.
  static const std::vector<std::string_view> kPath{"\\", "//", "/."};
  // One single-byte trigger per lead byte in kCompatFoldLeads. The list is built on the first
  // call; C++ makes the initialisation of a function-local static thread-safe.
  static const std::vector<std::string_view> kFoldLeads = [] {
    std::vector<std::string_view> leads;
    for (size_t i = 0; i < transform_detail::kCompatFoldLeads.size(); ++i)
      leads.push_back(transform_detail::kCompatFoldLeads.substr(i, 1));
    return leads;
  }();
  // There is no default label, so a compiler can warn about an enumerator left unhandled. The
  // return after the switch covers values outside the enum.
  switch (t) {
    case Transform::url_decode:
    case Transform::url_decode_repeat:
    case Transform::url_decode_unicode: return kUrl;
    case Transform::percent_decode: return kPercent;
    case Transform::html_entities: return kEntities;
    case Transform::js_escapes:
    case Transform::css_escapes: return kBackslash;
    case Transform::sql_comments: return kSql;
    case Transform::shell_evasion: return kShell;
    case Transform::path_normalize: return kPath;
    case Transform::compat_fold: return kFoldLeads;
    case Transform::remove_nul:
    case Transform::lowercase: return kNone;
  }
  return kNone;
}

// percent_decode is left out because it keeps '+' as written.
bool transform_reads_plus_as_space(Transform t) {
  return t == Transform::url_decode || t == Transform::url_decode_repeat || t == Transform::url_decode_unicode;
}

// When the function reports no change, or the code is unknown, `in` is copied, so `out` always
// holds the result.
void apply_transform(Transform t, std::string_view in, std::string& out) {
  const TransformEntry* e = entry_of(t);
  if (!e || !e->fn(in, out)) out.assign(in.data(), in.size());
}

}  // namespace bw::detection
