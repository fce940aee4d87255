// Style that runs script: IE's expression() and behaviors, Gecko's
// -moz-binding, and script URLs inside CSS (url(javascript:...), @import,
// -o-link). Judged after CSS's own spelling rules, which an attacker uses to
// split the words: comments, backslash escapes, NUL bytes and full-width
// letters that old IE folded to ASCII.
#pragma once

#include <string_view>

namespace bw::detection::html {

// Reason (static text) when `css` runs script, nullptr when it does not.
// `references`: the text is an attribute value, so character references are
// decoded first.
const char* css_runs_script(std::string_view css, bool references);

}  // namespace bw::detection::html
