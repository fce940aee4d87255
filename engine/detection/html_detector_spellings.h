// Other spellings of the same markup that reach a browser on some path:
//   without NUL bytes     back ends and old browsers that drop them
//   JS-unescaped          a page that puts the value in a script string and
//                         writes that string into the document (\x3c, \u003c,
//                         \74, \" all become markup there)
//   UTF-7 decoded         a page served or sniffed as UTF-7 (+ADw- is '<')
// The detector judges a value again in each spelling that changes it. The
// text is re-spelled window by window into a caller's buffer, and a
// position in the result can be traced back to the bytes it came from.
#pragma once

#include <cstddef>
#include <string_view>

namespace bw::detection::html {

enum class Spelling { kWithoutNul, kJsUnescaped, kUtf7 };

// Whether `text` holds anything `spelling` would change.
bool respelling_changes(Spelling spelling, std::string_view text);

// Re-spells `text` from `from` into `out` (at most `cap` bytes), stopping at
// the end of the text or before a unit that would not fit. Returns the
// bytes written; `*input_end` receives the offset just past the last unit
// used.
size_t respell(Spelling spelling, std::string_view text, size_t from, char* out, size_t cap, size_t* input_end);

// The bytes of `text` behind output bytes [out_start, out_end) of
// respell(spelling, text, from, ...): `*start` and `*end` receive offsets
// into `text`.
void respelled_origin(Spelling spelling, std::string_view text, size_t from, size_t out_start, size_t out_end,
                      size_t* start, size_t* end);

}  // namespace bw::detection::html
