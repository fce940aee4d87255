// Literal requirements of extended regular expressions (see ere_literals.h).
//
// A recursive-descent walk over the pattern computes, for every node, either
// the finite set of strings it matches ("exact", kept while small) or a set
// of literals one of which occurs in anything it matches ("requirement"), or
// nothing. A requirement may come with further ones that hold as well: a
// concatenation requires what each of its parts requires. Concatenation
// multiplies adjacent exact sets; alternation needs every branch to have a
// requirement and unites their best ones; a repetition that may occur zero
// times gives nothing.
#include "engine/inspection/ere_literals.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace bw::prefilter {
namespace {

constexpr size_t kMaxExact = 16;     // strings an exact set may hold
constexpr size_t kMaxRequired = 64;  // literals a requirement may hold
constexpr size_t kMaxAlso = 3;       // further requirements kept besides the best
constexpr int kMaxDepth = 100;       // group nesting the walk follows

using Set = std::vector<std::string>;  // sorted, unique

struct Info {
  bool exact = false;      // `strings` is every string the node matches
  bool none = false;       // not exact and nothing is required
  Set strings;             // exact strings, or the best required literals
  std::vector<Set> also;   // requirements that hold as well (not exact only)
};

Info exact_of(Set s) {
  std::sort(s.begin(), s.end());
  s.erase(std::unique(s.begin(), s.end()), s.end());
  return {true, false, std::move(s), {}};
}
Info nothing() { return {false, true, {}, {}}; }
Info required(Set s) {
  std::sort(s.begin(), s.end());
  s.erase(std::unique(s.begin(), s.end()), s.end());
  if (s.empty()) return nothing();
  return {false, false, std::move(s), {}};
}
Info empty_width() { return exact_of({""}); }

// What a node guarantees to occur in any text it matches.
Info as_requirement(const Info& info) {
  if (!info.exact) return info;
  for (const std::string& s : info.strings)
    if (s.empty()) return nothing();
  return required(info.strings);
}

// Longer shortest literal first, then fewer literals.
bool better(const Set& a, const Set& b) {
  auto shortest = [](const Set& s) {
    size_t m = SIZE_MAX;
    for (const std::string& x : s) m = std::min(m, x.size());
    return m;
  };
  const size_t sa = shortest(a), sb = shortest(b);
  if (sa != sb) return sa > sb;
  return a.size() < b.size();
}

Set cross(const Set& a, const Set& b) {
  Set out;
  for (const std::string& x : a)
    for (const std::string& y : b) out.push_back(x + y);
  return out;
}

Info concatenate(const std::vector<Info>& items) {
  if (items.empty()) return empty_width();
  std::vector<Set> candidates;
  std::optional<Set> run;
  bool whole_exact = true;
  auto flush = [&] {
    if (!run) return;
    Info r = as_requirement(exact_of(*run));
    if (!r.none) candidates.push_back(std::move(r.strings));
    run.reset();
  };
  for (const Info& item : items) {
    if (!item.exact) {
      whole_exact = false;
      flush();
      if (!item.none) candidates.push_back(item.strings);
      candidates.insert(candidates.end(), item.also.begin(), item.also.end());
      continue;
    }
    if (run && run->size() * item.strings.size() <= kMaxExact) {
      run = exact_of(cross(*run, item.strings)).strings;
    } else {
      if (run) whole_exact = false;
      flush();
      run = item.strings;
    }
  }
  if (whole_exact && run) return exact_of(*run);
  flush();
  if (candidates.empty()) return nothing();
  for (Set& c : candidates) c = required(std::move(c)).strings;
  std::stable_sort(candidates.begin(), candidates.end(), better);
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  Info out = required(candidates.front());
  for (size_t i = 1; i < candidates.size() && out.also.size() < kMaxAlso; ++i) out.also.push_back(candidates[i]);
  return out;
}

Info alternate(const std::vector<Info>& branches) {
  if (branches.size() == 1) return branches.front();
  Set all;
  bool all_exact = true;
  for (const Info& b : branches) {
    all_exact = all_exact && b.exact;
    all.insert(all.end(), b.strings.begin(), b.strings.end());
  }
  if (all_exact) {
    Info u = exact_of(all);
    if (u.strings.size() <= kMaxExact) return u;
  }
  all.clear();
  for (const Info& b : branches) {
    Info r = as_requirement(b);
    if (r.none) return nothing();
    all.insert(all.end(), r.strings.begin(), r.strings.end());
  }
  Info u = required(all);
  return u.strings.size() <= kMaxRequired ? u : nothing();
}

class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  // Every requirement proven, the best first; empty when there is none.
  std::vector<Set> run() {
    Info root = alternation();
    if (unsure_ || pos_ != p_.size()) return {};
    Info r = as_requirement(root);
    if (r.none) return {};
    std::vector<Set> all{minimal(r.strings)};
    for (const Set& s : r.also) {
      Set m = minimal(s);
      // A set holding all literals of a kept one is met whenever that one is.
      auto covered = [&m](const Set& kept) { return std::includes(m.begin(), m.end(), kept.begin(), kept.end()); };
      if (std::none_of(all.begin(), all.end(), covered)) all.push_back(std::move(m));
    }
    return all;
  }

 private:
  bool at_end() const { return pos_ >= p_.size(); }
  unsigned char peek(size_t ahead = 0) const {
    return pos_ + ahead < p_.size() ? static_cast<unsigned char>(p_[pos_ + ahead]) : 0;
  }
  static bool is_quantifier(unsigned char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

  Info give_up() {
    unsure_ = true;
    pos_ = p_.size();
    return nothing();
  }

  Info alternation() {
    std::vector<Info> branches{branch()};
    while (!unsure_ && !at_end() && peek() == '|') {
      ++pos_;
      branches.push_back(branch());
    }
    return alternate(branches);
  }

  Info branch() {
    std::vector<Info> items;
    while (!unsure_ && !at_end() && peek() != '|') {
      if (peek() == ')') {
        if (depth_ == 0) return give_up();  // the dialect takes it as a literal; rare, so do not guess
        break;
      }
      if (is_quantifier(peek())) return give_up();  // nothing to repeat
      const Info once = atom();
      Info atom_info = once;
      int quantifiers = 0;
      for (; !unsure_ && !at_end() && is_quantifier(peek()); ++quantifiers) atom_info = quantify(atom_info);
      if (quantifiers == 1 && once.exact && !atom_info.exact && !atom_info.none) {
        // x+ and x{m,} with m >= 1 begin with x: it joins what precedes.
        items.push_back(once);
        items.push_back(nothing());
        continue;
      }
      items.push_back(std::move(atom_info));
    }
    return concatenate(items);
  }

  Info quantify(const Info& x) {
    const unsigned char q = peek();
    ++pos_;
    if (q == '*') return nothing();
    if (q == '+') return as_requirement(x);
    if (q == '?') {
      if (!x.exact || x.strings.size() >= kMaxExact) return nothing();
      Set s = x.strings;
      s.push_back("");
      return exact_of(s);
    }
    // Interval {m}, {m,}, {m,n}, {,n}.
    size_t digits = 0;
    long min = 0;
    while (!at_end() && std::isdigit(peek())) {
      if (++digits > 6) return give_up();
      min = min * 10 + (peek() - '0');
      ++pos_;
    }
    if (!at_end() && peek() == ',') {
      ++pos_;
      size_t max_digits = 0;
      while (!at_end() && std::isdigit(peek())) {
        if (++max_digits > 6) return give_up();
        ++pos_;
      }
    } else if (digits == 0) {
      return give_up();
    }
    if (at_end() || peek() != '}') return give_up();
    ++pos_;
    return min >= 1 ? as_requirement(x) : nothing();
  }

  Info atom() {
    const unsigned char c = peek();
    switch (c) {
      case '(': {
        if (++depth_ > kMaxDepth) return give_up();
        ++pos_;
        Info inner = alternation();
        if (unsure_ || at_end() || peek() != ')') return give_up();
        ++pos_;
        --depth_;
        return inner;
      }
      case '.': ++pos_; return nothing();
      case '^':
      case '$': ++pos_; return empty_width();
      case '[': return bracket();
      case '\\': return escape();
      default: ++pos_; return literal(c);
    }
  }

  Info escape() {
    if (pos_ + 1 >= p_.size()) return give_up();
    const unsigned char d = peek(1);
    pos_ += 2;
    if (std::isdigit(d)) return give_up();  // back-reference
    switch (d) {
      case 'w': case 'W': case 's': case 'S': return nothing();
      case 'b': case 'B': case '<': case '>': case '`': case '\'': return empty_width();
      default: return literal(d);
    }
  }

  static Info literal(unsigned char c) {
    if (c == 0 || c >= 0x80) return nothing();  // folding outside ASCII is not ours to predict
    return exact_of({std::string(1, static_cast<char>(std::tolower(c)))});
  }

  // A bracket expression counts only as a small set of plain characters.
  Info bracket() {
    ++pos_;
    bool negated = false;
    if (!at_end() && peek() == '^') {
      negated = true;
      ++pos_;
    }
    std::set<unsigned char> chars;
    bool plain = true;
    for (bool first = true;; first = false) {
      if (at_end()) return give_up();
      const unsigned char c = peek();
      if (c == ']' && !first) {
        ++pos_;
        break;
      }
      if (c == '[' && (peek(1) == ':' || peek(1) == '.' || peek(1) == '=')) {
        const char kind = static_cast<char>(peek(1));
        const size_t close = p_.find(std::string{kind, ']'}, pos_ + 2);
        if (close == std::string_view::npos) return give_up();
        // [:space:] is a handful of characters, taken as the C library
        // classifies them; other classes and elements are too wide to list.
        if (kind == ':' && p_.substr(pos_ + 2, close - pos_ - 2) == "space") {
          for (int b = 1; b < 256; ++b)
            if (std::isspace(b)) chars.insert(static_cast<unsigned char>(b));
        } else {
          plain = false;
        }
        pos_ = close + 2;
        if (!at_end() && peek() == '-' && peek(1) != ']') return give_up();
        continue;
      }
      if (peek(1) == '-' && pos_ + 2 < p_.size() && peek(2) != ']') {
        if (peek(2) == '[') return give_up();  // range to a collating element
        pos_ += 3;
        plain = false;
        continue;
      }
      chars.insert(c);
      ++pos_;
    }
    if (negated || !plain) return nothing();
    std::set<std::string> folded;
    for (unsigned char c : chars) {
      if (c == 0 || c >= 0x80) return nothing();
      folded.insert(std::string(1, static_cast<char>(std::tolower(c))));
    }
    if (folded.size() > 10) return nothing();
    return exact_of(Set(folded.begin(), folded.end()));
  }

  // Drops literals that contain another: the shorter one occurs whenever they do.
  static Set minimal(const Set& s) {
    Set out;
    for (const std::string& a : s) {
      bool redundant = false;
      for (const std::string& b : s)
        if (&a != &b && b.size() < a.size() && a.find(b) != std::string::npos) redundant = true;
      if (!redundant) out.push_back(a);
    }
    return out;
  }

  std::string_view p_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool unsure_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> required_literals(std::string_view pattern) {
  std::vector<std::vector<std::string>> all = Parser(pattern).run();
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

std::vector<std::vector<std::string>> literal_requirements(std::string_view pattern) {
  return Parser(pattern).run();
}

}  // namespace bw::prefilter
