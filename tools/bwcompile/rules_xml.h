// Reader of the rules XML (root element "velmont_rules"): request rules,
// response rules, server-mask actions and upload rules of one site, in the
// layout the rule converter writes (docs/profile-compiler.md lists every
// element and where it goes in the profile).
#pragma once

#include <string>
#include <string_view>

#include "tools/bwcompile/diagnostics.h"
#include "tools/bwcompile/site_profile.h"

namespace bw::compiler {

// Adds the rules of `path` to `out`. Keywords are translated from the
// earlier release's regex dialect (legacy_regex.h) unless the root element
// says regex="posix"; what became of each is noted in `diag`. Problems are
// reported to `diag`; the result is only meant to be used when diag.ok().
void read_rules_xml(const std::string& path, RuleSet* out, Diagnostics& diag);

// The rule converter writes "&", "<" and ">" of a keyword as "&#38;",
// "&#60;" and "&#62;" in the element's text; this gives the keyword back.
std::string unescape_keyword(std::string_view text);

// 1-based position of `category` among the product's rule categories, 0
// when it is not one of them.
unsigned int category_number(std::string_view category);

// Error text when `pattern` does not compile the way the engine compiles
// rule patterns (extended, case-insensitive); empty when it does.
std::string pattern_error(const std::string& pattern);

}  // namespace bw::compiler
