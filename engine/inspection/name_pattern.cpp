// Location-name patterns; see name_pattern.h.
#include "engine/inspection/name_pattern.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "engine/core/late_binding.h"

namespace bw::inspection {

namespace {

// strcasestr prepares a two-way search on every call, which costs more than
// the search itself for a short name in a short header name.
bool contains_ignoring_case(const char* text, const char* needle) {
  const size_t n = std::strlen(needle);
  if (n == 0) return true;
  const int first = std::tolower(static_cast<unsigned char>(needle[0]));
  for (const char* p = text; *p != '\0'; ++p)
    if (std::tolower(static_cast<unsigned char>(*p)) == first && strncasecmp(p, needle, n) == 0) return true;
  return false;
}

}  // namespace

bool is_literal_pattern(const char* pattern) {
  return std::strpbrk(pattern, ".[]()*+?{}|^$\\") == nullptr;
}

NamePattern::NamePattern(const char* pattern) : pattern_(pattern) {
  if (pattern == nullptr) return;
  if (is_literal_pattern(pattern)) {
    literal_ = ok_ = true;
    return;
  }
  has_compiled_ = ok_ = regcomp_velmont(&compiled_, pattern, REG_EXTENDED | REG_ICASE) == 0;
}

NamePattern::~NamePattern() {
  if (has_compiled_) regfree_velmont(&compiled_);
}

bool NamePattern::found_in(const char* text) const {
  if (!ok_ || text == nullptr) return false;
  if (literal_) return contains_ignoring_case(text, pattern_);
  regmatch_t m;
  return regexec_velmont(&compiled_, text, 1, &m, 0) == 0;
}

}  // namespace bw::inspection
