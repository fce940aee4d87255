// Matching a location name used as a pattern (header names, cookie names).
//
// Names are case-insensitive, unanchored extended regular expressions. Most
// are plain words ("User-Agent", "sid="); for those a case-insensitive
// substring search gives the same answer as compiling the pattern, without
// the allocation and the compile on every request.
#pragma once

#include <regex.h>

namespace bw::inspection {

// Compiled once per call for patterns with metacharacters.
class NamePattern {
 public:
  explicit NamePattern(const char* pattern);
  ~NamePattern();
  NamePattern(const NamePattern&) = delete;
  NamePattern& operator=(const NamePattern&) = delete;

  bool ok() const { return ok_; }
  // Whether the pattern occurs in `text` (false when the pattern is bad).
  bool found_in(const char* text) const;

 private:
  const char* pattern_;
  bool literal_ = false;
  bool ok_ = false;
  regex_t compiled_{};  // only for non-literal patterns
  bool has_compiled_ = false;
};

// True when `pattern` holds no ERE metacharacter.
bool is_literal_pattern(const char* pattern);

}  // namespace bw::inspection
