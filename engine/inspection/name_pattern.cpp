// Location-name patterns; see name_pattern.h.
#include "engine/inspection/name_pattern.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "engine/core/late_binding.h"

namespace bw::inspection {

namespace {

// strcasestr prepares a two-way search on every call, which costs more than
// the search itself for a short name in a short header name.
bool contains_ignoring_case(const char* text, const std::string& needle) {
  const size_t n = needle.size();
  if (n == 0) return true;
  const int first = std::tolower(static_cast<unsigned char>(needle[0]));
  for (const char* p = text; *p != '\0'; ++p)
    if (std::tolower(static_cast<unsigned char>(*p)) == first && strncasecmp(p, needle.c_str(), n) == 0) return true;
  return false;
}

// "^word$" with a plain word: the whole name, compared without case.
bool is_whole_word(std::string_view pattern) {
  if (pattern.size() < 3 || pattern.front() != '^' || pattern.back() != '$') return false;
  const std::string inner(pattern.substr(1, pattern.size() - 2));
  return is_literal_pattern(inner.c_str());
}

// Patterns in use are few (one per distinct location name of the loaded
// profiles); the bound only guards against a profile full of distinct ones.
constexpr size_t kMaxKept = 256;

}  // namespace

bool is_literal_pattern(const char* pattern) {
  return std::strpbrk(pattern, ".[]()*+?{}|^$\\") == nullptr;
}

NamePattern::NamePattern(const char* pattern) {
  if (pattern == nullptr) return;
  const std::string_view p(pattern);
  if (is_literal_pattern(pattern)) {
    kind_ = Kind::kWord;
    word_ = p;
  } else if (is_whole_word(p)) {
    kind_ = Kind::kWholeWord;
    word_ = p.substr(1, p.size() - 2);
  } else if (regcomp_velmont(&compiled_, pattern, REG_EXTENDED | REG_ICASE) == 0) {
    kind_ = Kind::kCompiled;
  }
  ok_ = kind_ != Kind::kBad;
}

NamePattern::~NamePattern() {
  if (kind_ == Kind::kCompiled) regfree_velmont(&compiled_);
}

bool NamePattern::found_in(const char* text) const {
  if (text == nullptr) return false;
  switch (kind_) {
    case Kind::kBad: return false;
    case Kind::kWord: return contains_ignoring_case(text, word_);
    case Kind::kWholeWord: return strcasecmp(text, word_.c_str()) == 0;
    case Kind::kCompiled: break;
  }
  regmatch_t m;
  return regexec_velmont(&compiled_, text, 1, &m, 0) == 0;
}

const NamePattern* name_pattern_for(const char* pattern) {
  if (pattern == nullptr) return nullptr;
  // Keyed by views of the kept texts, so that a lookup copies nothing.
  struct Kept {
    explicit Kept(const char* p) : text(p), compiled(p) {}
    const std::string text;
    const NamePattern compiled;
  };
  static std::unordered_map<std::string_view, std::unique_ptr<Kept>> kept;
  const std::string_view key(pattern);
  if (auto it = kept.find(key); it != kept.end()) return &it->second->compiled;
  if (kept.size() >= kMaxKept) kept.clear();
  auto made = std::make_unique<Kept>(pattern);
  const std::string_view own(made->text);
  return &kept.emplace(own, std::move(made)).first->second->compiled;
}

}  // namespace bw::inspection
