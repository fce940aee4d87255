// Transformations a rule may ask for before its pattern or detector sees a
// value. Each is a pure function of its input; none fails: an escape that is
// malformed or cut short is kept as written, and one that names a character
// UTF-8 cannot carry (a lone surrogate, &#0;, CSS \0) becomes U+FFFD, as the
// browser or back end that would decode it makes it. Decoders write UTF-8.
// Each transform_<name>.cpp opens with the choices its transformation
// makes. sql-comments and shell-evasion do not pair quotes: an injected
// value's own quotes do not tell where the application's strings begin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw::detection {

// Codes are stored in compiled profiles: never renumber, only append.
enum class Transform : uint8_t {
  url_decode = 1,          // %HH and '+'
  url_decode_repeat = 2,   // url_decode until the text no longer changes (eight rounds at most)
  url_decode_unicode = 3,  // %uHHHH (to UTF-8, surrogate pairs joined), %HH and '+'
  html_entities = 4,       // &lt; &#60; &#x3c; with or without ';', every HTML named character
  js_escapes = 5,          // \xHH \uHHHH \u{H..} octal, \n and kin, backslash before any other character
  css_escapes = 6,         // \H to \HHHHHH with its optional blank, backslash before any other character
  sql_comments = 7,        // /* */ removed (text of /*! */ kept), -- and # to end of line; blanks compacted
  shell_evasion = 8,       // quotes, backslashes, carets, $IFS ${IFS} $@ $1 and unset names, brace lists
  path_normalize = 9,      // ./ ../ // and backslashes; a leading ../ stays
  remove_nul = 10,         // NUL bytes removed
  lowercase = 11,          // ASCII letters to lower case
  compat_fold = 12,        // NFKC forms of ASCII (full-width and others) and overlong UTF-8 of ASCII to ASCII
  percent_decode = 13,     // %HH and %uHHHH, '+' kept: a second decoding of values already decoded once
};
constexpr int kTransformCodeMax = 13;

// Name in rules XML ("url-decode", "html-entities", ...).
std::string_view transform_name(Transform t);
std::optional<Transform> transform_from_name(std::string_view name);
// The transformation stored under `code`, if any.
std::optional<Transform> transform_from_code(int code);

// Replaces the contents of `out` with t applied to `in`. `out` must not alias
// `in`. Keeps `out`'s capacity, so a caller reusing one string allocates only
// while its texts grow.
void apply_transform(Transform t, std::string_view in, std::string& out);

// t applied to `in`, without a copy when nothing changes: then returns `in`
// itself (and `out` holds nothing of use); otherwise writes the result to
// `out` (same rules as above) and returns a view of it. Most values hold
// nothing to decode, so a rule chain should prefer this.
std::string_view transform_view(Transform t, std::string_view in, std::string& out);

// Texts one of which `in` must hold for t to change it beyond the case of
// ASCII letters: a text holding none of them (compared caselessly) comes
// back as it was or as a part of itself, lowercase aside. A caseless
// literal search over the untransformed text can therefore answer for the
// transformed one when it finds none of these. NUL needs no mention: texts
// reach a rule as C strings.
const std::vector<std::string_view>& transform_triggers(Transform t);

// Whether t, given a text whose only trigger is '+', just reads each '+'
// as a space (the URL decodings): a literal without a space is then found
// in the output only where it already was.
bool transform_reads_plus_as_space(Transform t);

}  // namespace bw::detection
