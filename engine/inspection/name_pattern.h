// Matching a location name used as a pattern (header names, cookie names).
//
// Names are case-insensitive, unanchored extended regular expressions. Most
// are plain words ("sid=") or a word anchored at both ends ("^User-Agent$");
// for those a case-insensitive search or comparison gives the same answer as
// the compiled pattern. The others are compiled once per process and kept.
#pragma once

#include <regex.h>

#include <string>

namespace bw::inspection {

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
  enum class Kind { kBad, kWord, kWholeWord, kCompiled };
  Kind kind_ = Kind::kBad;
  bool ok_ = false;
  std::string word_;    // kWord and kWholeWord: the name without anchors
  regex_t compiled_{};  // kCompiled only
};

// The pattern for `pattern`, made on first use and kept for the process
// (a bounded number of them); null for a null pattern.
const NamePattern* name_pattern_for(const char* pattern);

// True when `pattern` holds no ERE metacharacter.
bool is_literal_pattern(const char* pattern);

}  // namespace bw::inspection
