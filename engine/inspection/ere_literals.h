// Literal requirements of rule patterns, for the match prefilter.
//
// Rule patterns are POSIX extended expressions compiled case-insensitively
// by the C library (REG_EXTENDED | REG_ICASE). For such a pattern this
// derives a set of literals of which at least one occurs, compared without
// case, in every text the pattern can match. A text that contains none of
// them cannot match, so regexec need not be asked.
//
// The analysis is conservative: whatever it does not fully understand
// (back-references, odd braces, unmatched parentheses, bytes outside ASCII)
// yields no requirement, and the pattern then always runs. It follows the C
// library's dialect: a backslash before an ordinary character is that
// character, a backslash inside a bracket expression is itself, and the GNU
// operators \w \W \s \S (one character) and \b \B \< \> \` \' (empty) apply.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw::prefilter {

// Lower-case literals, at least one of which occurs in any text the
// pattern matches (ASCII case folded); nullopt when none can be proven.
std::optional<std::vector<std::string>> required_literals(std::string_view pattern);

// Every requirement proven for the pattern, each a set as above, the one
// `required_literals` gives first: a text the pattern matches meets all
// of them. Empty when none can be proven.
std::vector<std::vector<std::string>> literal_requirements(std::string_view pattern);

}  // namespace bw::prefilter
