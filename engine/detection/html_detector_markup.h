// Markup that runs script: the scanner for element text and the judgement
// of elements and attributes.
//
// The scanner reads the text from the data state. At each '<' it reads a
// start tag, an end tag or a processing instruction with the tag rules of
// html_detector_tokenizer.h, judges every attribute and then the element,
// and goes on after the tag. Comments, <!...> declarations and the content
// of raw-text elements (script, style, textarea, title...) are not skipped:
// the value may be placed inside any of them, and a tag there matters the
// moment something closes them. Attribute values that hold markup are
// scanned again one level deeper, for the same reason (mutation through
// innerHTML, noscript and template re-parsing, old IE's quote handling).
#pragma once

#include <cstddef>
#include <string_view>

namespace bw::detection::html {

// Deepest nesting of markup inside markup (attribute values, srcdoc, data:
// URL bodies) followed. Nothing ordinary nests markup in attribute values
// this deep, so a value that does is refused rather than half read.
constexpr int kMaxDepth = 4;

// What the scanner found.
struct Hit {
  const char* start = nullptr;  // the deciding fragment, inside the text given at depth 0
  const char* end = nullptr;
  const char* what = "";        // static text: "handler", "script element", ...
  std::string_view subject;     // attribute or element name, inside the same text
};

// Scans `text` as element content; true with `hit` filled at the first
// construct that runs script. `depth`: 0 for the examined value itself.
bool scan_markup(std::string_view text, int depth, Hit* hit);

// Judges `text` from `pos` as the rest of a tag of unknown element: the
// attributes a value writes after breaking out of an attribute value.
bool scan_breakout(std::string_view text, size_t pos, int depth, Hit* hit);

}  // namespace bw::detection::html
