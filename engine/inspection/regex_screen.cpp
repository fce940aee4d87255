// Hyperscan screens for the patterns of loaded profiles (regex_screen.h).
#include "engine/inspection/regex_screen.h"

#include <hs.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace bw::inspection {
namespace {

struct DatabaseDeleter {
  void operator()(hs_database_t* db) const { hs_free_database(db); }
};

using Database = std::shared_ptr<hs_database_t>;

struct Screen {
  const ssite_t* site = nullptr;
  Database db;  // shared by the searches of one site with the same pattern
};

// Keyed by the compiled pattern, which lives inside its search for as long
// as the site does.
std::unordered_map<const regex_t*, Screen>& screens() {
  static auto* table = new std::unordered_map<const regex_t*, Screen>;  // never torn down under a child's exit
  return *table;
}

struct ScratchDeleter {
  void operator()(hs_scratch_t* s) const { hs_free_scratch(s); }
};
std::unique_ptr<hs_scratch_t, ScratchDeleter>& scratch() {
  static auto* s = new std::unique_ptr<hs_scratch_t, ScratchDeleter>;
  return *s;
}

bool enabled = true;

void append_byte(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  out += buf;
}

// A byte that stands for itself, written so that Hyperscan reads it so
// inside or outside a class.
void append_literal(std::string& out, unsigned char c) {
  if (std::isalnum(c) || c == ' ' || c == '_') {
    out += static_cast<char>(c);
  } else {
    append_byte(out, c);
  }
}

// The character class "[:name:]" at ere[j] inside a bracket expression; `j`
// ends past it. False for a name the two libraries may not read alike.
bool translate_class_name(std::string_view ere, size_t& j, std::string& out) {
  const size_t end = ere.find(":]", j + 2);
  if (end == std::string_view::npos) return false;
  const std::string_view name = ere.substr(j + 2, end - j - 2);
  for (const char* known :
       {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct", "space", "upper", "xdigit"}) {
    if (name == known) {
      out.append(ere.substr(j, end + 2 - j));
      j = end + 2;
      return true;
    }
  }
  return false;
}

// The bracket expression starting at ere[i] == '['; `i` ends past its ']'.
bool translate_bracket(std::string_view ere, size_t& i, std::string& out) {
  size_t j = i + 1;
  out += '[';
  if (j < ere.size() && ere[j] == '^') {
    out += '^';
    ++j;
  }
  bool first = true;
  for (;; first = false) {
    if (j >= ere.size()) return false;
    const auto c = static_cast<unsigned char>(ere[j]);
    if (c == ']' && !first) break;
    if (c == '[' && j + 1 < ere.size() && (ere[j + 1] == '=' || ere[j + 1] == '.')) return false;
    if (c == '[' && j + 1 < ere.size() && ere[j + 1] == ':') {
      if (!translate_class_name(ere, j, out)) return false;
    } else if (c == '-' && !first && j + 1 < ere.size() && ere[j + 1] != ']') {
      out += '-';  // a range between the bytes either side
      ++j;
    } else {
      append_literal(out, c);
      ++j;
    }
  }
  out += ']';
  i = j + 1;
  return true;
}

// "{m}", "{m,}" or "{m,n}" at ere[i]; `i` ends past it.
bool translate_interval(std::string_view ere, size_t& i, std::string& out) {
  size_t j = i + 1;
  const size_t digits = j;
  while (j < ere.size() && std::isdigit(static_cast<unsigned char>(ere[j]))) ++j;
  if (j == digits) return false;
  if (j < ere.size() && ere[j] == ',') {
    ++j;
    while (j < ere.size() && std::isdigit(static_cast<unsigned char>(ere[j]))) ++j;
  }
  if (j >= ere.size() || ere[j] != '}') return false;
  out.append(ere.substr(i, j + 1 - i));
  i = j + 1;
  return true;
}

// A group repeated more than three times ("(a|b|c){0,8}") is unrolled by
// Hyperscan's compiler, which can take it a large part of a second: such
// patterns, and those repeating a group without an upper bound ("){2,}"),
// are left to regexec, so that loading a profile stays quick.
bool repeats_a_group(std::string_view ere) {
  for (size_t i = ere.find("){"); i != std::string_view::npos; i = ere.find("){", i + 2)) {
    const size_t comma = ere.find_first_of(",}", i + 2);
    if (comma == std::string_view::npos) break;
    size_t upper = comma + 1;
    while (upper < ere.size() && std::isdigit(static_cast<unsigned char>(ere[upper]))) ++upper;
    const std::string_view bound = ere[comma] == '}' ? ere.substr(i + 2, comma - i - 2)
                                                     : ere.substr(comma + 1, upper - comma - 1);
    if (bound.empty() || bound.size() > 1 || bound[0] > '3') return true;  // unbounded or more than three
  }
  return false;
}

}  // namespace

std::optional<std::string> hyperscan_syntax(std::string_view ere) {
  if (ere.empty()) return std::nullopt;
  std::string out;
  // Whether an operator here would repeat nothing, or repeat a repetition
  // ("a+?" is "(a+)?" to the C library, a lazy "a+" to Hyperscan): the two
  // disagree on what such an operator means.
  bool at_operand_start = true;
  bool after_repeat = false;
  for (size_t i = 0; i < ere.size();) {
    const auto c = static_cast<unsigned char>(ere[i]);
    const bool repeat = c == '*' || c == '+' || c == '?' || c == '{';
    if (repeat && after_repeat) return std::nullopt;
    after_repeat = repeat;
    switch (c) {
      case '\\': {
        if (i + 1 >= ere.size()) return std::nullopt;
        const auto e = static_cast<unsigned char>(ere[i + 1]);
        if (e != 0 && std::strchr("wWsSbB", e) != nullptr) {
          out += '\\';
          out += static_cast<char>(e);
        } else if (std::isdigit(e) || e == '<' || e == '>' || e == '`' || e == '\'') {
          return std::nullopt;  // back-reference or a GNU anchor
        } else {
          append_literal(out, e);  // "\n" is an 'n' here, not a line feed
        }
        i += 2;
        at_operand_start = false;
        break;
      }
      case '[':
        if (!translate_bracket(ere, i, out)) return std::nullopt;
        at_operand_start = false;
        break;
      case '{':
        if (at_operand_start || !translate_interval(ere, i, out)) return std::nullopt;
        break;
      case '*':
      case '+':
      case '?':
        if (at_operand_start) return std::nullopt;
        out += static_cast<char>(c);
        ++i;
        break;
      case '(':
        if (i + 1 < ere.size() && (ere[i + 1] == '?' || ere[i + 1] == '*' || ere[i + 1] == '+')) return std::nullopt;
        out += '(';
        ++i;
        at_operand_start = true;
        break;
      case '|':
        out += '|';
        ++i;
        at_operand_start = true;
        break;
      case '^':
        out += '^';
        ++i;
        at_operand_start = true;  // "^*" means a literal '*' to the C library
        break;
      case ')':
      case '$':
      case '.':
        out += static_cast<char>(c);
        ++i;
        at_operand_start = false;
        break;
      default:
        append_literal(out, c);
        ++i;
        at_operand_start = false;
        break;
    }
  }
  return out;
}

namespace {

// The screen of one pattern; null when it gets none.
Database compile_screen(const char* pattern) {
  if (repeats_a_group(pattern)) return nullptr;
  const std::optional<std::string> expression = hyperscan_syntax(pattern);
  if (!expression) return nullptr;
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  const unsigned flags = HS_FLAG_PREFILTER | HS_FLAG_SINGLEMATCH | HS_FLAG_CASELESS | HS_FLAG_DOTALL | HS_FLAG_ALLOWEMPTY;
  if (hs_compile(expression->c_str(), flags, HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return nullptr;
  }
  Database owned(db, DatabaseDeleter{});
  hs_scratch_t* grown = scratch().release();
  const bool have_scratch = hs_alloc_scratch(db, &grown) == HS_SUCCESS;
  scratch().reset(grown);
  return have_scratch ? owned : nullptr;
}

}  // namespace

void attach_regex_screens(const ssite_t* site) {
  detach_regex_screens(site);
  // In a multibyte locale the C library matches characters, not bytes.
  if (site == nullptr || MB_CUR_MAX > 1 || hs_valid_platform() != HS_SUCCESS) return;
  // A pattern written for several locations is one search per location.
  std::unordered_map<std::string_view, Database> made;
  auto add_rules = [&](const srule_t* rules, size_t n) {
    for (size_t r = 0; rules != nullptr && r < n; ++r) {
      for (size_t s = 0; s < rules[r].searches_num; ++s) {
        const ssearch_t& search = rules[r].searches[s];
        if (search.compiled_ok != 1 || search.pattern == nullptr) continue;
        auto [it, added] = made.try_emplace(search.pattern);
        if (added) it->second = compile_screen(search.pattern);
        if (!it->second) continue;
        Screen& screen = screens()[&search.compiled];
        screen.site = site;
        screen.db = it->second;
      }
    }
  };
  try {
    add_rules(site->request_rules, site->request_num);
    add_rules(site->response_rules, site->response_num);
  } catch (const std::bad_alloc&) {
    detach_regex_screens(site);  // out of memory: the patterns go unscreened
  }
}

void detach_regex_screens(const ssite_t* site) {
  auto& table = screens();
  for (auto it = table.begin(); it != table.end();) it = it->second.site == site ? table.erase(it) : std::next(it);
}

bool regex_may_match(const regex_t* preg, const char* text) {
  const auto& table = screens();
  if (!enabled || table.empty() || text == nullptr) return true;
  const auto it = table.find(preg);
  if (it == table.end() || !scratch()) return true;
  bool matched = false;
  const hs_error_t rc = hs_scan(
      it->second.db.get(), text, static_cast<unsigned>(std::strlen(text)), 0, scratch().get(),
      [](unsigned, unsigned long long, unsigned long long, unsigned, void* found) -> int {
        *static_cast<bool*>(found) = true;
        return 1;  // one match is the answer
      },
      &matched);
  return matched || (rc != HS_SUCCESS && rc != HS_SCAN_TERMINATED);
}

void set_regex_screens_enabled(bool on) { enabled = on; }

}  // namespace bw::inspection
