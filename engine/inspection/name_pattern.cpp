// Location-name patterns; see name_pattern.h.
#include "engine/inspection/name_pattern.h"

#include <cstring>

#include "engine/core/late_binding.h"

namespace bw::inspection {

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
  if (literal_) return strcasestr(text, pattern_) != nullptr;
  regmatch_t m;
  return regexec_velmont(&compiled_, text, 1, &m, 0) == 0;
}

}  // namespace bw::inspection
