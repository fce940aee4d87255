// bwlog: command-line reader of the attack log for administrators, built on
// the attack log's query interface (engine/logging/attack_log.h).
#pragma once

#include <ostream>
#include <string>

namespace bw::bwlog {

enum ExitStatus { kOk = 0, kReadFailed = 1, kUsage = 2 };

// Runs one command line; output to out, messages to err.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Seconds since the epoch from decimal seconds, "YYYY-MM-DD" or
// "YYYY-MM-DD HH:MM[:SS]" (local time). A bare date means its first second,
// or its last when end_of_day. False when text is none of these.
bool parse_date(const std::string& text, bool end_of_day, long long* seconds);

}  // namespace bw::bwlog
