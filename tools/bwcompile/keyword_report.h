// `bwcompile --report FILE`: what compiling one rules XML does to its
// keywords, for an administrator checking a converted file before it goes
// live. Lists every keyword translated from the earlier regex dialect (old
// and new form), every one kept as written because it has no POSIX
// equivalent, and every one that does not compile.
#pragma once

#include <string>

#include "tools/bwcompile/diagnostics.h"
#include "tools/bwcompile/site_profile.h"

namespace bw::compiler {

// The report on `rules_xml`, whose rules `rules` were read from it with
// `diag` (read_rules_xml), which holds the notes on its keywords.
std::string keyword_report(const std::string& rules_xml, const RuleSet& rules, const Diagnostics& diag);

// The one-line summary of a compile's keyword notes; empty when there is
// nothing to say.
std::string keyword_summary(const Diagnostics& diag);

// `text` with bytes outside printable ASCII written as "<HH>" (hex), so a
// translated keyword holding a line feed or a high byte stays on its line
// and is not mistaken for the escape it came from.
std::string printable(const std::string& text);

}  // namespace bw::compiler
