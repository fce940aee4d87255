// Word reader for the shell detector: quote, escape and expansion removal as
// the POSIX shell, cmd.exe and PowerShell perform it. See the header.
#include "engine/detection/shell_detector_lexer.h"

#include <cstdint>

#include <algorithm>
#include <array>
#include <cstring>

namespace bw::detection::shell {
namespace {

bool is_name_start(char c) { return is_alpha(c) || c == '_'; }

// Returns -1 for a byte that is not a hex digit, which is what ends the digit runs in read_ansi_c.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `s` is lowered, so `lower_word` must already be lower case, as the table names are:
// "ComSpec" equals "comspec", but nothing equals "ComSpec".
bool equals_lower(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != lower_word[i]) return false;
  return true;
}

// The values cmd.exe gives these variables on a default installation, so
// that %COMSPEC% and %ProgramData:~0,1% read as what they run.
struct WindowsVariable {
  std::string_view name;  // lower case
  std::string_view value;
};
constexpr WindowsVariable kWindowsVariables[] = {
    {"allusersprofile", "C:\\ProgramData"},
    {"commonprogramfiles", "C:\\Program Files\\Common Files"},
    {"comspec", "C:\\Windows\\system32\\cmd.exe"},
    {"homedrive", "C:"},
    {"os", "Windows_NT"},
    {"pathext", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
    {"processor_architecture", "AMD64"},
    {"programdata", "C:\\ProgramData"},
    {"programfiles", "C:\\Program Files"},
    {"public", "C:\\Users\\Public"},
    {"systemdrive", "C:"},
    {"systemroot", "C:\\Windows"},
    {"windir", "C:\\Windows"},
};

// Variables whose value starts with '/' wherever the shell runs.
constexpr std::string_view kSlashVariables[] = {"PATH", "HOME", "PWD", "OLDPWD", "SHELL"};

// Linear scan of the table. An unknown name gives an empty view, which parse_percent passes on as
// an empty value rather than as a failure.
std::string_view windows_variable(std::string_view name) {
  for (const WindowsVariable& v : kWindowsVariables)
    if (equals_lower(name, v.name)) return v.value;
  return {};
}

// A %NAME% or %NAME:~start,length% (or %NAME:a=b%) reference at t[i] == '%'.
struct Percent {
  size_t end = 0;             // index after the closing '%'; 0 if none
  std::string_view value;     // the expansion (empty for unknown names)
};

// A reference needs a name start right after '%', then up to about 32 name bytes, then either '%'
// or a ':' modifier whose closing '%' lies within 24 bytes. Any other shape leaves end at 0, and
// callers then keep the '%' as a literal byte.
Percent parse_percent(std::string_view t, size_t i) {
  Percent p;
  size_t j = i + 1;
  if (j >= t.size() || !is_name_start(t[j])) return p;
  while (j < t.size() && j - i <= 32 && is_name_char(t[j])) ++j;
  // A name that runs to the end of the text has no closing '%', so it is no reference.
  if (j >= t.size()) return p;
  const std::string_view name = t.substr(i + 1, j - i - 1);
  std::string_view value = windows_variable(name);
  if (t[j] == '%') {
    p.end = j + 1;
    p.value = value;
    return p;
  }
  if (t[j] != ':') return p;
  const size_t close = t.find('%', j);
  if (close == std::string_view::npos || close - j > 24) return p;
  p.end = close + 1;
  std::string_view spec = t.substr(j + 1, close - j - 1);
  // Only a modifier starting with '~' is a substring; anything else keeps the whole value.
  if (spec.empty() || spec[0] != '~') {
    p.value = value;  // a replacement (%NAME:a=b%): close enough for a name check
    return p;
  }
  // Substring: start and length, either negative meaning from the end.
  long numbers[2] = {0, 0};
  bool have_length = false;
  // k starts at 1 to step over the '~'. The n < 1000 test bounds each number so the long cannot
  // overflow; extra digits stay unread and, after the start, end the parse as if no length
  // followed.
  size_t k = 1;
  for (int which = 0; which < 2; ++which) {
    bool negative = k < spec.size() && spec[k] == '-';
    if (negative) ++k;
    long n = 0;
    while (k < spec.size() && is_digit(spec[k]) && n < 1000) n = n * 10 + (spec[k++] - '0');
    numbers[which] = negative ? -n : n;
    if (which == 0) {
      if (k >= spec.size() || spec[k] != ',') break;
      ++k;
      have_length = true;
    }
  }
  const long size = static_cast<long>(value.size());
  // Worked example: %COMSPEC:~-7,3% on "C:\Windows\system32\cmd.exe" (27 bytes) gives start =
  // max(0, 27 - 7) = 20 and stop = 20 + 3 = 23, so the value is "cmd". With ~0,-4, stop = 27 - 4 =
  // 23, giving the path without ".exe".
  long start = numbers[0] < 0 ? std::max(0L, size + numbers[0]) : std::min(size, numbers[0]);
  long stop = size;
  if (have_length) stop = numbers[1] < 0 ? size + numbers[1] : start + numbers[1];
  // A stop at or before start, for example from a length more negative than the value, yields an
  // empty value rather than a negative substring.
  stop = std::min(size, stop);
  p.value = stop > start ? value.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start))
                         : std::string_view();
  return p;
}

// Length of an ${IFS}, ${IFS%??}, ${IFS:0:1} or $IFS at t[i] == '$'; 0 if none.
size_t ifs_length(std::string_view t, size_t i) {
  if (t.substr(i, 4) == "$IFS") {
    // A name byte after $IFS makes it a different variable ($IFSX), so it is no blank.
    return (i + 4 < t.size() && is_name_char(t[i + 4])) ? 0 : 4;
  }
  if (t.substr(i, 5) == "${IFS" && i + 5 < t.size() && !is_name_char(t[i + 5])) {
    const size_t close = t.find('}', i + 5);
    if (close != std::string_view::npos && close - i <= 24) return close + 1 - i;
  }
  return 0;
}

bool starts_windows_path(std::string_view t, size_t i) {
  if (i < t.size() && (t[i] == '"' || t[i] == '\'')) ++i;
  if (i + 2 < t.size() && is_alpha(t[i]) && t[i + 1] == ':' && (t[i + 2] == '\\' || t[i + 2] == '/'))
    return true;
  if (i + 2 < t.size() && t[i] == '\\' && t[i + 1] == '\\' &&
      (is_alnum(t[i + 2]) || t[i + 2] == '.' || t[i + 2] == '?'))
    return true;
  if (i < t.size() && t[i] == '%') {
    const Percent p = parse_percent(t, i);
    return p.end != 0 && p.value.size() >= 2 && p.value[1] == ':';
  }
  return false;
}

// Builds a word, noting when something the shell removes sat between the
// characters of the name (the mark of an evasion rather than of quoting).
struct Builder {
  Word& w;
  size_t cap;  // stop once the word is longer: it can be nothing the caller wants
  bool removed = false;

  bool full() const { return (w.flags & kCut) != 0; }
  void put(char c) {
    // kEvasion needs a removal between two kept bytes: a drop() before any byte is kept does
    // nothing, and one at the end is never followed by a put. So c'a't is marked, but 'cat' is
    // not.
    if (removed && w.len > 0) w.flags |= kEvasion;
    removed = false;
    // Once the buffer is full, each further byte only sets kCut; the readers test full() to stop
    // early.
    if (w.len < cap) w.text[w.len++] = c;
    else w.flags |= kCut;
  }
  void drop() {
    if (w.len > 0) removed = true;
  }
  void put_glob(char c) {
    w.flags |= kGlob;
    put(c == '*' ? kGlobAny : c == '?' ? kGlobOne : kGlobSet);
  }
};

// kGo continues the word, kSplit ends it at a blank produced by an expansion, and kStop ends it
// before a substitution that starts at `next`.
enum class Step : uint8_t { kGo, kSplit, kStop };
struct Read {
  size_t next;
  Step step;
};

// $'...' with the escapes of bash's ANSI-C quoting (t[i] is the quote).
size_t read_ansi_c(std::string_view t, size_t i, size_t limit, Builder& b) {
  b.w.flags |= kQuoted;
  b.drop();
  size_t j = i + 1;
  while (j < limit && t[j] != '\'' && !b.full()) {
    if (t[j] != '\\' || j + 1 >= limit) {
      b.put(t[j++]);
      continue;
    }
    const char e = t[j + 1];
    j += 2;
    int value = -1;
    switch (e) {
      case 'n': value = '\n'; break;
      case 't': value = '\t'; break;
      case 'r': value = '\r'; break;
      case 'a': value = 7; break;
      case 'b': value = 8; break;
      case 'e': case 'E': value = 27; break;
      case 'f': value = 12; break;
      case 'v': value = 11; break;
      case 'x': case 'u': case 'U': {
        // Eight hex digits fill 32 bits: unsigned, so \UFFFFFFFF does not overflow.
        uint32_t v = 0;
        int digits = 0;
        const int max_digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        while (j < limit && digits < max_digits && hex_value(t[j]) >= 0)
          v = v * 16 + static_cast<uint32_t>(hex_value(t[j++])), ++digits;
        // A code point of 128 or more is stored as '?', so only ASCII can form a name: \x63 gives
        // 'c'. A \x with no digits keeps the letter itself.
        value = digits ? (v < 128 ? static_cast<int>(v) : '?') : e;
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0', digits = 1;
          while (j < limit && digits < 3 && t[j] >= '0' && t[j] <= '7') v = v * 8 + (t[j++] - '0'), ++digits;
          // Three octal digits can reach 511, so the value is masked to one byte.
          value = v & 0xff;
        } else {
          value = static_cast<unsigned char>(e);  // \\ \' \" \? and the rest
        }
    }
    b.put(static_cast<char>(value));
  }
  if (j >= limit) {
    b.w.flags |= kUnclosed;
    return limit;
  }
  b.drop();
  return j + 1;
}

// A $ expansion at t[i]; in double quotes a ${IFS} is a literal blank.
Read read_dollar(std::string_view t, size_t i, size_t limit, bool quoted, Builder& b) {
  if (i + 1 >= limit) {
    b.put('$');
    return {i + 1, Step::kGo};
  }
  const char n = t[i + 1];
  // The view is cut at limit so that ifs_length cannot read past this word's raw range.
  if (const size_t ifs = ifs_length(t.substr(0, limit), i)) {
    if (quoted) {
      b.put(' ');
      return {i + ifs, Step::kGo};
    }
    return {i + ifs, Step::kSplit};
  }
  if (n == '(') {
    // Arithmetic is skipped up to "))" within 128 bytes. If it is unclosed or too long, the rest
    // of the raw range up to limit is consumed.
    if (i + 2 < limit && t[i + 2] == '(') {  // $(( arithmetic )): a number, opaque here
      const size_t close = t.find("))", i + 3);
      b.w.flags |= kExpanded;
      b.drop();
      if (close == std::string_view::npos || close + 2 > limit || close - i > 128) return {limit, Step::kGo};
      return {close + 2, Step::kGo};
    }
    // next stays at the '$', so the word ends before it and peek reports the substitution there.
    return {i, Step::kStop};
  }
  if (n == '{') {
    const size_t close = t.find('}', i + 2);
    // An unclosed or over-long ${ keeps the '$' as a literal, and reading goes on after it.
    if (close == std::string_view::npos || close >= limit || close - i > 64) {
      b.put('$');
      return {i + 1, Step::kGo};
    }
    const std::string_view inner = t.substr(i + 2, close - i - 2);
    // ${PATH:0:1} and the like give "/": the way to write a path without one.
    for (std::string_view var : kSlashVariables) {
      // Only the exact ":0:1" modifier gives '/': ${HOME:0:1} becomes '/'. Any other modifier on
      // these variables falls through to an opaque expansion.
      if (inner.size() == var.size() + 4 && inner.substr(0, var.size()) == var &&
          inner.substr(var.size()) == ":0:1") {
        b.put('/');
        return {close + 1, Step::kGo};
      }
    }
    b.w.flags |= kExpanded;
    b.drop();
    return {close + 1, Step::kGo};
  }
  if (!quoted && n == '\'') return {read_ansi_c(t, i + 1, limit, b), Step::kGo};
  // Only the '$' is dropped; the next step reads the '"' as an ordinary double quote.
  if (!quoted && n == '"') {  // $"..." is a double-quoted string
    b.drop();
    return {i + 1, Step::kGo};
  }
  if (is_name_start(n)) {
    size_t j = i + 1;
    while (j < limit && is_name_char(t[j])) ++j;
    // The name is consumed greedily, but a quote ends it: in w$u'h'oami the name is just "u".
    b.w.flags |= kExpanded;  // unknown variables are empty: w$u'h'oami
    b.drop();
    return {j, Step::kGo};
  }
  if (is_digit(n) || n == '@' || n == '*' || n == '#' || n == '?' || n == '!' || n == '$' || n == '-') {
    b.w.flags |= kExpanded;
    b.drop();
    return {i + 2, Step::kGo};
  }
  b.put('$');
  return {i + 1, Step::kGo};
}

// A %VAR% reference at t[i]; a blank in its value ends the word, as cmd.exe
// expands variables before it splits the line.
Read read_percent(std::string_view t, size_t i, size_t limit, Builder& b) {
  const Percent p = parse_percent(t.substr(0, limit), i);
  if (p.end == 0) {
    b.put('%');
    return {i + 1, Step::kGo};
  }
  b.w.flags |= kExpanded;
  if (p.value.empty()) b.drop();
  for (char c : p.value) {
    // At a blank, the rest of the value is discarded. The word splits only if it already holds
    // bytes; with none yet it continues. %ProgramFiles% gives "C:\Program" and then kSplit.
    if (c == ' ') return {p.end, b.w.len ? Step::kSplit : Step::kGo};
    b.put(c);
  }
  return {p.end, Step::kGo};
}

// No escapes exist inside single quotes. When the closing quote lies beyond limit, the word is
// marked kUnclosed and reading ends at limit.
Read read_single_quoted(std::string_view t, size_t i, size_t limit, Builder& b) {
  b.w.flags |= kQuoted;
  b.drop();
  const size_t close = t.find('\'', i + 1);
  const size_t stop = (close == std::string_view::npos || close >= limit) ? limit : close;
  for (size_t j = i + 1; j < stop && !b.full(); ++j) b.put(t[j]);
  if (stop == limit) {
    b.w.flags |= kUnclosed;
    return {limit, Step::kGo};
  }
  b.drop();
  return {close + 1, Step::kGo};
}

Read read_double_quoted(std::string_view t, size_t i, size_t limit, Dialect dialect, Builder& b) {
  b.w.flags |= kQuoted;
  b.drop();
  size_t j = i + 1;
  while (j < limit && !b.full()) {
    const char c = t[j];
    if (c == '"') {
      b.drop();
      return {j + 1, Step::kGo};
    }
    if (c == '\\' && j + 1 < limit) {
      const char e = t[j + 1];
      if (e == '$' || e == '"' || e == '\\' || e == '`') {
        b.drop();
        b.put(e);
        j += 2;
      } else if (e == '\n') {
        j += 2;
      } else {
        b.put(c);
        ++j;
      }
      continue;
    }
    if (c == '`') {
      if (dialect == Dialect::kPowerShell && j + 1 < limit) {
        b.drop();
        b.put(t[j + 1]);
        j += 2;
        continue;
      }
      // Outside the PowerShell reading, a backtick opens a substitution. The word stops there, and
      // the caller resumes at the backtick.
      return {j, Step::kStop};
    }
    if (c == '$') {
      const Read r = read_dollar(t, j, limit, true, b);
      if (r.step == Step::kStop) return r;
      j = r.next;
      continue;
    }
    if (c == '%') {
      // Only next is used, so a blank inside a %VAR% value cuts the value short without ending the
      // quoted word.
      j = read_percent(t, j, limit, b).next;
      continue;
    }
    b.put(c);
    ++j;
  }
  b.w.flags |= kUnclosed;
  return {limit, Step::kGo};
}

// The plain word at c.pos, if it is one from start to a word end.
bool read_plain_word(Cursor& c, Word& w, size_t cap) {
  const std::string_view t = c.text;
  size_t i = c.pos;
  const size_t stop = std::min(t.size(), c.pos + std::min(cap, kWordCap));
  while (i < stop && kPlainBytes[static_cast<unsigned char>(t[i])]) ++i;
  if (i < t.size() && !ends_word(t[i])) return false;  // quotes, escapes, expansions, '&', or too long
  w.begin = c.pos;
  w.end = i;
  w.flags = 0;
  // The run is at most kWordCap (96) bytes, so the length fits the uint8_t.
  w.len = static_cast<uint8_t>(i - c.pos);
  std::memcpy(w.text, t.data() + c.pos, w.len);
  c.pos = i;
  return true;
}

}  // namespace

// Example: in "x?a=1&b=2" the '&' has 'b' after it and '1' before it, and scanning back finds '=',
// so it joins. In "sleep 5&id" the scan meets the blank first, so the '&' separates.
bool is_url_joiner(std::string_view t, size_t amp) {
  if (amp == 0 || amp + 1 >= t.size()) return false;
  const char next = t[amp + 1];
  if (!is_alnum(next) && next != '_' && next != '%') return false;
  const char prev = t[amp - 1];
  if (is_blank(prev) || ends_word(prev) || prev == '&' || prev == '\'' || prev == '"') return false;
  // The backward scan is bounded to 128 bytes, so each '&' costs a fixed amount of work.
  const size_t floor = amp > 128 ? amp - 128 : 0;
  for (size_t i = amp; i-- > floor;) {
    const char c = t[i];
    if (c == '=' || c == '?') return true;
    if (is_blank(c) || c == ';' || c == '|' || c == '\n' || c == '`') return false;
  }
  return false;
}

// Stops at the first byte that is not a blank, a backslash-newline or an IFS expansion; any other
// '$' is left for peek.
void skip_blanks(Cursor& c) {
  const std::string_view t = c.text;
  while (c.pos < t.size()) {
    const char ch = t[c.pos];
    if (is_blank(ch)) {
      ++c.pos;
    } else if (ch == '\\' && c.pos + 1 < t.size() && t[c.pos + 1] == '\n') {
      c.pos += 2;
    } else if (ch == '$') {
      const size_t ifs = ifs_length(t, c.pos);
      if (ifs == 0) return;
      c.pos += ifs;
    } else {
      return;
    }
  }
}

// Classifies the byte at c.pos without moving. "$((" is a word (arithmetic) while "$(" is a
// substitution, and "&>" is a redirect, not a separator.
Lexeme peek(const Cursor& c) {
  const std::string_view t = c.text;
  const size_t i = c.pos;
  if (i >= t.size()) return Lexeme::kEnd;
  const char n = i + 1 < t.size() ? t[i + 1] : '\0';
  switch (t[i]) {
    case ';': case '\n': case '\r':
      return Lexeme::kSeparator;
    case '|':
      return n == '|' ? Lexeme::kSeparator : Lexeme::kPipe;
    case '&':
      if (n == '>') return Lexeme::kRedirect;
      if (n != '&' && is_url_joiner(t, i)) return Lexeme::kWord;
      return Lexeme::kSeparator;
    case '`':
      return c.dialect == Dialect::kPowerShell ? Lexeme::kWord : Lexeme::kSubstitution;
    case '$':
      return (n == '(' && (i + 2 >= t.size() || t[i + 2] != '(')) ? Lexeme::kSubstitution : Lexeme::kWord;
    case '<': case '>':
      return n == '(' ? Lexeme::kSubstitution : Lexeme::kRedirect;
    case '(':
      return Lexeme::kOpenParen;
    case ')':
      return Lexeme::kClose;
    case '#':
      return Lexeme::kComment;
    case '\\':
      // The two bytes backslash-n or backslash-r count as a separator, matching where read_word
      // stops on them.
      if (n == 'n' || n == 'r') return Lexeme::kSeparator;
      if (n == '`') return Lexeme::kSubstitution;
      return Lexeme::kWord;
    default:
      break;
  }
  // Up to three digits directly before '<' or '>' (but not "<(") make a descriptor redirect such
  // as 2>.
  if (is_digit(t[i])) {
    size_t j = i;
    while (j < t.size() && j - i < 3 && is_digit(t[j])) ++j;
    if (j < t.size() && (t[j] == '<' || t[j] == '>') && (j + 1 >= t.size() || t[j + 1] != '('))
      return Lexeme::kRedirect;
  }
  return Lexeme::kWord;
}

// The lengths follow peek's classes: ";;", "\r\n", "||", "|&" and "&&" take two bytes. The 2 for
// '<' and '>' fits the "<(" and ">(" openers.
size_t operator_length(const Cursor& c) {
  const std::string_view t = c.text;
  const size_t i = c.pos;
  if (i >= t.size()) return 0;
  const char n = i + 1 < t.size() ? t[i + 1] : '\0';
  switch (t[i]) {
    case ';': return n == ';' ? 2 : 1;
    case '\r': return n == '\n' ? 2 : 1;
    case '|': return (n == '|' || n == '&') ? 2 : 1;
    case '&': return n == '&' ? 2 : 1;
    case '$': case '<': case '>': case '\\': return 2;
    default: return 1;
  }
}

// Example: for "2>&1", the digit is skipped, then ">&" clears target, then the '1' is consumed, so
// no target word follows. For ">& file" no digit follows, so target is set again.
bool skip_redirect_operator(Cursor& c) {
  const std::string_view t = c.text;
  size_t i = c.pos;
  auto at = [&](size_t k) { return k < t.size() ? t[k] : '\0'; };
  while (is_digit(at(i))) ++i;
  bool target = true;
  if (at(i) == '&') {  // &> and &>>
    // "&>" is two bytes and "&>>" is three.
    i += at(i + 2) == '>' ? 3 : 2;
  } else if (at(i) == '<') {
    // "<<-" and "<<<" take three bytes, "<<" takes two.
    if (at(i + 1) == '<') i += at(i + 2) == '<' ? 3 : (at(i + 2) == '-' ? 3 : 2);
    else if (at(i + 1) == '>' ) i += 2;
    else if (at(i + 1) == '&') i += 2, target = false;
    else i += 1;
  } else if (at(i) == '>') {
    if (at(i + 1) == '>' || at(i + 1) == '|') i += 2;
    else if (at(i + 1) == '&') i += 2, target = false;
    else i += 1;
  }
  if (!target) {  // >&2, >&-: a descriptor copy; >& file: bash's &> spelt the other way
    if (is_digit(at(i)) || at(i) == '-') {
      while (is_digit(at(i)) || at(i) == '-') ++i;
    } else {
      target = true;
    }
  }
  // at() returns '\0' past the end, so i can step beyond the text; the position is clamped.
  c.pos = std::min(i, t.size());
  return target;
}

// After the fast path fails, bytes are read one by one within kWordRawLimit of the start, keeping
// at most cap bytes. Reading ends at a word-ending byte, a reader's kSplit or kStop, or a full
// buffer.
void read_word(Cursor& c, Word& w, size_t cap) {
  if (read_plain_word(c, w, cap)) return;
  const std::string_view t = c.text;
  const size_t limit = std::min(t.size(), c.pos + kWordRawLimit);
  w.begin = c.pos;
  w.len = 0;
  w.flags = 0;
  // The Windows reading is decided once from the word's start; in such a word backslashes are kept
  // instead of escaping.
  const bool windows = starts_windows_path(t, c.pos);
  if (windows) w.flags |= kWindowsPath;
  Builder b{w, std::min(cap, kWordCap)};
  bool name_so_far = true;  // an unquoted NAME before '=' makes an assignment
  bool stop = false;
  size_t i = c.pos;
  while (i < limit && !stop && !b.full()) {
    const char ch = t[i];
    if (ends_word(ch)) break;
    // name_so_far stays true only while every byte so far is a name byte and the first is a name
    // start, so FOO=bar is an assignment and 1X=y is not.
    if (ch != '=' && !(is_name_char(ch) && (w.len > 0 || is_name_start(ch)))) name_so_far = false;
    Read r{i + 1, Step::kGo};
    switch (ch) {
      case '&':
        // Setting stop and continuing skips the update of i, so the '&' stays unread and peek then
        // sees a separator.
        if (!is_url_joiner(t, i)) {
          stop = true;
          continue;
        }
        b.put(ch);
        break;
      case '`':
        if (c.dialect != Dialect::kPowerShell || i + 1 >= limit) {
          stop = true;
          continue;
        }
        b.drop();
        b.put(t[i + 1]);
        r.next = i + 2;
        break;
      case '\\':
        // A backslash at the very end of the raw range is simply removed.
        if (i + 1 >= limit) {
          b.drop();
          break;
        }
        if (t[i + 1] == '\n') {
          b.drop();
          r.next = i + 2;
        } else if (windows) {
          b.put(ch);
        } else if (t[i + 1] == 'n' || t[i + 1] == 'r' || t[i + 1] == '`') {
          // These spellings end the word unread because peek classifies them as a separator or a
          // substitution.
          stop = true;  // a newline or substitution spelt with a backslash, see peek()
          continue;
        } else {
          b.drop();
          b.put(t[i + 1]);
          r.next = i + 2;
        }
        break;
      case '^':  // cmd.exe's escape
        b.drop();
        if (i + 1 < limit) {
          b.put(t[i + 1]);
          r.next = i + 2;
        }
        break;
      case '\'':
        r = read_single_quoted(t, i, limit, b);
        break;
      case '"':
        r = read_double_quoted(t, i, limit, c.dialect, b);
        break;
      case '$':
        r = read_dollar(t, i, limit, false, b);
        break;
      case '%':
        r = read_percent(t, i, limit, b);
        break;
      case '*': case '?': case '[':
        b.put_glob(ch);
        break;
      case '=':
        // Quoted or expanded names before '=' are excluded, so 'F'OO=bar is not an assignment.
        if (name_so_far && w.len > 0 && !(w.flags & (kQuoted | kExpanded))) w.flags |= kAssignment;
        name_so_far = false;
        b.put(ch);
        break;
      default:
        b.put(ch);
    }
    i = r.next;
    if (r.step == Step::kSplit) w.flags |= kSplit;
    stop = r.step != Step::kGo;
  }
  // kCut records that the raw limit, not a word end, stopped reading.
  if (i >= limit && limit < t.size() && !ends_word(t[limit])) w.flags |= kCut;
  w.end = i;
  c.pos = i;
}

}  // namespace bw::detection::shell
