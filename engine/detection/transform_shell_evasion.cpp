// Shell evasion undone: the characters a Unix shell or Windows cmd removes,
// or expands to nothing, before it runs a command, so that "c'a't",
// "w\ho\am\i", "cat$IFS/etc/passwd" and "w^h^o^a^m^i" read as the command.
//
// Removed: quote characters ' and " (empty pairs and quotes inside words
// alike); a backslash before any character, which stays ("\\" is "\");
// a backslash before a line end with the line end; cmd's caret the same
// way; "$@" "$*" "${@}" "${*}"; the positional "$1".."$9" and "${N}"; the
// empty substitutions "$()" and "``"; and "$name" or "${name}" for a name
// in lower case, which the server's environment does not hold (its
// variables are upper case), so the shell expands it to nothing.
// Upper-case names other than IFS are kept, and so is "${name:-word}" and
// its kin. "$IFS", "${IFS}" and "${IFS<op>...}" ("${IFS%??}", "${IFS:0:1}")
// become a blank. A brace list that stands as a word, "{cat,/etc/passwd}",
// becomes its words joined by blanks, as brace expansion makes them.
//
// Quotes are not paired: an injected value usually starts inside the
// application's quotes, so its first quote closes one rather than opening
// one, and pairing would leave exactly the attack unexpanded. The cost is
// that a quoted separator ("'a;b'") reads as a separator; the shell
// detector tokenizes the original value for that.
#include "engine/detection/transform_internal.h"

namespace bw::detection::transform_detail {
namespace {

constexpr ByteSet kShellCandidates("'\"\\$^`{,}");

// Longest "${...}" looked at; longer ones are kept as written.
constexpr long kMaxBraceParameter = 64;
// Longest brace list looked at.
constexpr long kMaxBraceList = 256;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A name the shell expands to nothing here: lower case, not starting with a
// digit (a digit after '$' is a positional parameter).
bool is_unset_name(std::string_view name) {
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  for (char c : name) {
    if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

bool is_positional(std::string_view name) {
  if (name.empty() || name[0] < '1' || name[0] > '9') return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

enum class Expansion { kept, nothing, blank };

// What "${...}" holding `inner` expands to.
Expansion brace_parameter(std::string_view inner) {
  if (inner == "@" || inner == "*" || is_positional(inner) || is_unset_name(inner)) return Expansion::nothing;
  if (inner.substr(0, 3) == "IFS" && (inner.size() == 3 || !is_name_char(inner[3]))) return Expansion::blank;
  return Expansion::kept;
}

// p is at '$'. Sets *next past the expansion and says what it becomes.
Expansion dollar(const char* p, const char* end, const char** next) {
  if (end - p < 2) return Expansion::kept;
  const char c = p[1];
  if (c == '@' || c == '*' || (c >= '1' && c <= '9')) {
    *next = p + 2;
    return Expansion::nothing;
  }
  if (c == '(' && end - p >= 3 && p[2] == ')') {
    *next = p + 3;
    return Expansion::nothing;
  }
  if (c == '{') {
    const char* limit = end - p > kMaxBraceParameter ? p + kMaxBraceParameter : end;
    const char* close = find_byte(p + 2, limit, '}');
    if (close == limit) return Expansion::kept;
    const Expansion e = brace_parameter(std::string_view(p + 2, static_cast<size_t>(close - (p + 2))));
    if (e != Expansion::kept) *next = close + 1;
    return e;
  }
  const char* q = p + 1;
  while (q < end && is_name_char(*q)) ++q;
  const std::string_view name(p + 1, static_cast<size_t>(q - (p + 1)));
  if (name == "IFS") {
    *next = q;
    return Expansion::blank;
  }
  if (is_unset_name(name)) {
    *next = q;
    return Expansion::nothing;
  }
  return Expansion::kept;
}

bool ends_word(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '|' || c == '&' || c == '(' || c == ')' || c == '<' ||
         c == '>' || c == '`';
}

// p is at '{' that starts a word. Returns the matching '}' when the braces
// hold a list the shell expands (a comma, no blank, nothing nested), or null.
const char* brace_list_end(const char* p, const char* end) {
  bool comma = false;
  const char* limit = end - p > kMaxBraceList ? p + kMaxBraceList : end;
  for (const char* q = p + 1; q < limit; ++q) {
    switch (*q) {
      case ',': comma = true; break;
      case '}': return comma && (q + 1 == end || ends_word(q[1])) ? q : nullptr;
      case '{':
      case '$':
      case ' ':
      case '\t':
      case '\n': return nullptr;
      default: break;
    }
  }
  return nullptr;
}

struct ShellState {
  const char* begin;
  const char* end;
  const char* list_end = nullptr;  // the '}' of the brace list being read
};

// Handles the candidate at p and returns past what it consumed.
const char* handle(const char* p, ShellState& s, Sink& sink) {
  const char* end = s.end;
  switch (*p) {
    case '\'':
    case '"': return p + 1;
    case '\\':
    case '^':
      if (p + 1 == end) {
        if (*p == '\\') sink.put('\\');
        return end;
      }
      if (p[1] == '\n') return p + 2;
      if (p[1] == '\r') return p + 2 < end && p[2] == '\n' ? p + 3 : p + 2;
      sink.put(p[1]);
      return p + 2;
    case '`':
      if (p + 1 < end && p[1] == '`') return p + 2;
      break;
    case '$': {
      const char* next = p + 1;
      switch (dollar(p, end, &next)) {
        case Expansion::nothing: return next;
        case Expansion::blank: sink.put(' '); return next;
        case Expansion::kept: break;
      }
      break;
    }
    case '{':
      if (!s.list_end && (sink.size() == 0 || ends_word(sink.back()) || p == s.begin)) {
        s.list_end = brace_list_end(p, end);
        if (s.list_end) return p + 1;
      }
      break;
    case ',':
      if (s.list_end && p < s.list_end) {
        sink.put(' ');
        return p + 1;
      }
      break;
    case '}':
      if (p == s.list_end) {
        s.list_end = nullptr;
        return p + 1;
      }
      break;
    default: break;
  }
  sink.put(*p);
  return p + 1;
}

// Whether the candidate at p changes anything; commas and braces mostly
// do not, and ordinary text has many commas.
bool changes(const char* p, const ShellState& s) {
  switch (*p) {
    case '`': return p + 1 < s.end && p[1] == '`';
    case '$': {
      const char* next = p;
      return dollar(p, s.end, &next) != Expansion::kept;
    }
    case '{': return (p == s.begin || ends_word(p[-1])) && brace_list_end(p, s.end);
    case ',':
    case '}': return false;
    default: return true;
  }
}

}  // namespace

bool shell_evasion(std::string_view in, std::string& out) {
  ShellState s{in.data(), in.data() + in.size()};
  const char* p = s.begin;
  const char* first = find_any(p, s.end, kShellCandidates);
  while (first != s.end && !changes(first, s)) first = find_any(first + 1, s.end, kShellCandidates);
  if (first == s.end) return false;
  Sink sink(out, in.size());
  sink.append(p, first);
  p = first;
  while (p != s.end) {
    p = handle(p, s, sink);
    const char* next = find_any(p, s.end, kShellCandidates);
    sink.append(p, next);
    p = next;
  }
  sink.finish();
  return true;
}

}  // namespace bw::detection::transform_detail
