// Fuzz target: the prefilter may say "cannot match" only when regexec says
// so too. The input drives a small grammar that writes an extended
// expression (literals, escapes of the library's dialect, bracket
// expressions, groups, alternation, repetition, anchors); the rest of the
// input is the text, into which the expression's own bytes are spliced now
// and then so that matches are common. Each case checks the literal
// analysis directly; every eighth also goes through a one-rule profile, so
// the multi-literal matcher and the search lookup are on the path too.
#include <regex.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/config/config_model.h"
#include "engine/inspection/ere_literals.h"
#include "engine/inspection/prefilter.h"

namespace {

class Grammar {
 public:
  Grammar(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool exhausted() const { return pos_ >= size_; }
  size_t position() const { return pos_; }

  std::string expression(int depth) {
    const uint8_t choice = next();
    if (depth > 5) return literal(choice);
    switch (choice % 14) {
      case 0: case 1: case 2: case 3: return literal(choice);
      case 4: return escape();
      case 5: return bracket();
      case 6: return "(" + expression(depth + 1) + ")";
      case 7: return expression(depth + 1) + "|" + expression(depth + 1);
      case 8: case 9: return expression(depth + 1) + quantifier();
      case 10: return choice & 0x80 ? "^" : "$";
      case 11: case 12: return expression(depth + 1) + expression(depth + 1);
      default: return std::string(1, static_cast<char>(next()));  // any byte
    }
  }

 private:
  std::string pick(const char* const* options, size_t n) { return options[next() % n]; }

  std::string literal(uint8_t choice) {
    static const char kChars[] = "abcABCxyzSeLect019/.-<>%'\" ;=&?";
    return std::string(1, kChars[(choice >> 4 ^ next()) % (sizeof kChars - 1)]);
  }
  std::string escape() {
    static const char kEscaped[] = "abwWsSbB<>`'.*+?()[]{}|^$xn1\\";
    return std::string("\\") + kEscaped[next() % (sizeof kEscaped - 1)];
  }
  std::string bracket() {
    static const char* const kMembers[] = {"a", "A", "b", "]", "-", "^", "\\", "[:alpha:]", "[:digit:]",
                                           "[:space:]", " ", "\t", "[.a.]", "[=e=]", "a-c", "x-z", "[", "]-a", "."};
    std::string s = "[";
    if (next() & 1) s += "^";
    const int n = 1 + next() % 4;
    for (int i = 0; i < n; ++i) s += pick(kMembers, sizeof kMembers / sizeof *kMembers);
    return s + "]";
  }
  // The library expands intervals by copying, and nested repetitions make
  // its closure computation exponential: a pattern gets at most four
  // repetitions, two of them intervals.
  std::string quantifier() {
    static const char* const kQuantifiers[] = {"*", "+", "?", "{0}", "{1}", "{2,}", "{0,2}", "{1,3}", "{,2}", "{"};
    if (++quantifiers_ > 4) return "";
    const size_t n = intervals_ < 2 ? sizeof kQuantifiers / sizeof *kQuantifiers : 3;
    const std::string q = pick(kQuantifiers, n);
    if (q[0] == '{') ++intervals_;
    return q;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  int intervals_ = 0;
  int quantifiers_ = 0;
};

// The text: the rest of the input, with the expression's bytes (escapes
// removed, case flipped at random) spliced in when the first byte says so.
std::string make_text(Grammar& g, const std::string& pattern, const uint8_t* data, size_t size) {
  const uint8_t how = g.next();
  std::string text(reinterpret_cast<const char*>(data) + g.position(), size - g.position());
  if (how & 1) {
    std::string plain;
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
      char c = pattern[i];
      if (how & 2) c = static_cast<char>(c ^ ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 0x20 : 0));
      plain += c;
    }
    text.insert(text.empty() ? 0 : (how >> 2) % text.size(), plain);
  }
  text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Grammar g(data, size);
  std::string pattern = g.expression(0);
  pattern.erase(std::find(pattern.begin(), pattern.end(), '\0'), pattern.end());  // rule patterns are C strings
  const std::string text = make_text(g, pattern, data, size);

  ssearch_t search{};
  search.pattern = const_cast<char*>(pattern.c_str());
  if (regcomp(&search.compiled, search.pattern, REG_EXTENDED | REG_ICASE) != 0) return 0;
  search.compiled_ok = 1;
  regmatch_t m;
  const bool found = regexec(&search.compiled, text.c_str(), 1, &m, 0) == 0;

  // The analysis itself, with a plain caseless search for its literals.
  for (const std::vector<std::string>& literals : bw::prefilter::literal_requirements(pattern)) {
    bool any = false;
    for (const std::string& lit : literals) any = any || strcasestr(text.c_str(), lit.c_str()) != nullptr;
    if (found && !any) {
      std::fprintf(stderr, "literals miss a match: pattern '%s' text '%s'\n", pattern.c_str(), text.c_str());
      std::abort();
    }
  }
  // Through a one-rule profile now and then: building the matcher is slow.
  if (data[0] % 8 != 0) {
    regfree(&search.compiled);
    return 0;
  }
  srule_t rule{};
  rule.searches = &search;
  rule.searches_num = 1;
  ssite_t site{};
  site.request_rules = &rule;
  site.request_num = 1;
  bw::prefilter::attach(&site);
  const bool may = bw::prefilter::may_match(&site, &rule, &search, text.c_str());
  if (found && !may) {
    std::fprintf(stderr, "prefilter skipped a match: pattern '%s' text '%s'\n", pattern.c_str(), text.c_str());
    std::abort();
  }
  bw::prefilter::detach(&site);
  regfree(&search.compiled);
  return 0;
}
