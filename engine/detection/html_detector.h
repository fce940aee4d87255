// Detector for cross-site scripting: the value, placed in element text, in an attribute
// value or in a URL attribute, starts something executable (a script-capable
// element, an event-handler attribute, a javascript:, vbscript: or
// data:text/html URL, a style expression).
//
// The value is judged in each place a page may put it, with the HTML
// tokenizer rules a browser follows:
//   text   element content: every tag, comment or not, with its attributes
//   attr"  inside a double-quoted attribute value: what follows the first '"'
//   attr'  inside a single-quoted one: what follows the first '\''
//   attr   inside an unquoted one: what follows the first blank
//   url    the whole value of a URL attribute (href, src, action, ...)
//   css    the whole value of a style attribute or style element
// and again in the spellings a page may turn it into (NULs dropped,
// script-string escapes resolved, UTF-7 decoded). The parts live in
// html_detector_*.cpp.
#pragma once

#include <string_view>

#include "engine/detection/finding.h"

namespace bw::detection {

// True when `text` is an attack; then `why` (may be null) receives the
// deciding fragment and the reason, e.g. "attr\": handler @onmouseover".
// Never allocates (it works in fixed stack buffers of a few kilobytes);
// safe on any bytes.
bool detect_html(std::string_view text, Finding* why);

}  // namespace bw::detection
