// A Hyperscan screen in front of the C library's matcher for the patterns of
// loaded profiles.
//
// The C library's regexec costs thousands of instructions to set up and tens
// per byte; a 4 KiB body through one pattern costs a quarter of a million.
// Hyperscan, given the same pattern in prefilter mode, answers in a few
// instructions per byte whether the pattern can match at all: it may say yes
// where the pattern does not match, never no where it does. A text it rules
// out is not handed to regexec; every other text is, so verdicts and match
// offsets stay the C library's.
//
// Patterns are translated from POSIX extended syntax as the C library reads
// it (case-insensitive, '.' matching any byte, no newline anchoring). A
// pattern whose meaning could change in translation, or that Hyperscan does
// not take, gets no screen and goes to regexec as before.
#pragma once

#include <regex.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/config/config_model.h"

namespace bw::inspection {

// `ere` in Hyperscan's syntax with the same meaning, or nothing when that
// cannot be promised (back-references, GNU word anchors, collating
// elements, ambiguous braces or repetition operators).
std::optional<std::string> hyperscan_syntax(std::string_view ere);

// Builds the screens of every compiled search pattern of `site`, replacing
// any it had; and forgets them before the site is released.
void attach_regex_screens(const ssite_t* site);
void detach_regex_screens(const ssite_t* site);

// False only when the pattern compiled into `preg` cannot match the
// NUL-terminated `text` (a pattern without a screen always may).
bool regex_may_match(const regex_t* preg, const char* text);

// Switches the screens off and on, for the differential tests.
void set_regex_screens_enabled(bool on);

}  // namespace bw::inspection
