// Rule keywords of the earlier release were written for a Perl-style regex
// engine; this engine matches with the C library's POSIX extended
// expressions, case-insensitively. Several Perl escapes mean something else
// there or nothing at all ("\x20" and "\d" match nothing), so a converted
// rule would be silently dead. translate_legacy_regex rewrites a keyword
// into an ERE that matches the same texts:
//
//   \xHH \x{HH} \0oo \o{oo} \t \n \r \f \e \a \cX   the byte (bracketed when special in ERE)
//   \d \D \s \S \w \W \h \H \v \V \N                bracket expressions
//   \A \z                                           ^ $
//   \/ \- \: \" \< ... (escaped ordinary byte)      the byte itself
//   \. \? \( \[ \{ \\ ... (escaped ERE special)     kept: the same in both
//   [...] the C library reads otherwise             the bracket the Perl class means
//         (a backslash is literal in a POSIX bracket; range ends fold case)
//   (?: (?i: (?i) \Q...\E                           plain group, nothing, literal text
//   { that is no quantifier                         \{
//
// What ERE cannot say (look-arounds, back-references, lazy and possessive
// quantifiers, \b, \Z, \G, \p, a NUL byte, ...) makes the keyword
// untranslatable: it is kept exactly as written and the reason returned.
// A keyword without any of these constructs comes back byte for byte.
//
// Two differences stay and are harmless for rules: "." also matches a line
// feed here, and "$" does not match before a final line feed.
#pragma once

#include <string>
#include <string_view>

namespace bw::compiler {

struct RegexTranslation {
  enum class Outcome { unchanged, translated, untranslatable };
  Outcome outcome = Outcome::unchanged;
  std::string pattern;  // what to compile: the translation, or the keyword as written
  std::string problem;  // untranslatable: the construct and its byte offset
};

RegexTranslation translate_legacy_regex(std::string_view keyword);

}  // namespace bw::compiler
