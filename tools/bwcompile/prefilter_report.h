// Which request rules the prefilter can never rule out. Most rules are
// skipped for a request whose texts lack every literal their patterns
// require; a rule whose patterns require none (or that asks a detector)
// runs on every request that carries its locations, and is where a
// profile's cost per request goes.
#pragma once

#include <string>

#include "tools/bwcompile/site_profile.h"

namespace bw::compiler {

// One line per such rule ("subcategory: why"), then a count; `where`
// names the rules file in the count line.
std::string prefilter_report(const RuleSet& rules, const std::string& where);

}  // namespace bw::compiler
