// OS command injection detector. One pass finds the command positions (value
// start, separators, substitutions, strings handed to a shell-running
// function); at each, the lexer reads the word in command position and up to
// kMaxArgs arguments, and the verdict weighs the command's kind against the
// shape of those arguments and the strength of the position. See the header
// for what is and is not refused, shell_detector_lexer.* for how words are
// read, shell_detector_commands.* for the command and path tables.
//
// Nearly every value is ordinary, so the pass is built to be cheap on them:
// a first word that the reader would take as it stands and that names
// nothing is passed over without a reading, and the search for the bytes
// that open a command position goes sixteen bytes at a time.
#include "engine/detection/shell_detector.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/detection/shell_detector_args.h"
#include "engine/detection/shell_detector_commands.h"
#include "engine/detection/shell_detector_lexer.h"

namespace bw::detection {
namespace {

using shell::Args;
using shell::Command;
using shell::CommandKind;
using shell::Cursor;
using shell::Dialect;
using shell::Evidence;
using shell::Lexeme;
using shell::PathKind;
using shell::Word;
using shell::is_alnum;
using shell::is_alpha;
using shell::is_blank;
using shell::is_digit;
using shell::is_name_char;
using shell::lower;
using shell::has_upper;
using shell::is_number;
using shell::is_option;
using shell::is_prose_word;
using shell::kArgsRawLimit;
using shell::kMaxArgs;

constexpr size_t kCommandWordCap = 64;  // longest command name or path worth reading

// How a command position was reached; the weaker the sign that a shell
// reads the value, the stronger the arguments must be.
enum class Site : uint8_t {
  kStart,         // the value's first word, no separator
  kChain,         // after ; & && || or a newline
  kPipe,          // after |
  kSubstitution,  // inside $( ` <(
  kCall,          // in the string of system(), exec(), <!--#exec cmd=
};

struct Position {
  Site site;
  size_t trigger;     // start of the separator, opener or call
  size_t body;        // where the command starts
  size_t limit;       // end of the text to read (a call's closing quote)
  char escaped = 0;   // after a literal \n or \r: the letter, for \nc read as nc
};

struct Target {
  const Command* cmd = nullptr;
  PathKind path = PathKind::kNone;
};

// Reserved words that may stand before a command in its position:
// { } ! if then else elif do while until time.
inline bool is_reserved(std::string_view s) {
  switch (s.size()) {
    case 1: return s[0] == '{' || s[0] == '}' || s[0] == '!';
    case 2: return s == "if" || s == "do";
    case 4: return s == "then" || s == "else" || s == "elif" || s == "time";
    case 5: return s == "while" || s == "until";
    default: return false;
  }
}

Target resolve(std::string_view name, bool windows) {
  Target t;
  if (name.find("://") != std::string_view::npos) return t;
  if (windows || name.find('/') != std::string_view::npos) {
    t.path = shell::classify_path(name, windows, &t.cmd);
    return t;
  }
  t.cmd = shell::find_command(name);
  return t;
}

// What the scan remembers from one command position to the next.
struct ScanState {
  bool assigned = false;  // a variable was set in command position (x=id, set x=who)
};

enum class CommandWord : uint8_t {
  kNone,
  kWord,       // w holds the command word
  kVariables,  // the command is nothing but expansions: $a$b, %x%%y%
};

inline bool is_cmd_set(std::string_view s) {
  return s.size() == 3 && lower(s[0]) == 's' && lower(s[1]) == 'e' && lower(s[2]) == 't';
}

// Reads the command word, passing over what may stand before it: a subshell
// '(', redirections, assignments, reserved words, expansions that vanish.
CommandWord read_command_word(Cursor& cur, Word& w, ScanState& state) {
  bool only_expansions = false;
  for (int k = 0; k < 6; ++k) {
    skip_blanks(cur);
    const Lexeme l = peek(cur);
    if (l == Lexeme::kOpenParen) {
      ++cur.pos;
      continue;
    }
    if (l == Lexeme::kRedirect) {
      if (skip_redirect_operator(cur)) {
        skip_blanks(cur);
        if (peek(cur) == Lexeme::kWord) read_word(cur, w);
      }
      continue;
    }
    if (l != Lexeme::kWord) return only_expansions ? CommandWord::kVariables : CommandWord::kNone;
    read_word(cur, w, kCommandWordCap);
    if (w.flags & shell::kCut) return CommandWord::kNone;
    if (w.flags & shell::kAssignment) {
      state.assigned = true;
      continue;
    }
    if (w.len == 0 && (w.flags & shell::kExpanded) && !(w.flags & shell::kQuoted)) {
      only_expansions = true;  // $u cat: the empty expansion vanishes
      continue;
    }
    if (is_reserved(w.view())) continue;
    if (is_cmd_set(w.view())) {  // cmd.exe's assignment: set x=who
      Cursor next = cur;
      skip_blanks(next);
      if (peek(next) == Lexeme::kWord) {
        Word value;
        read_word(next, value);
        if (value.flags & shell::kAssignment) state.assigned = true;
      }
      return CommandWord::kNone;
    }
    return w.len > 0 ? CommandWord::kWord : CommandWord::kNone;
  }
  return CommandWord::kNone;
}

// {cat,/etc/passwd}: brace expansion makes the first element the command and
// the rest its arguments. Returns the command element; notes the others.
std::string_view split_brace_list(const Word& w, Args& a) {
  const std::string_view s = w.view();
  if (s.size() < 4 || s.front() != '{' || s.back() != '}' || s.find(',') == std::string_view::npos) return s;
  const std::string_view inner = s.substr(1, s.size() - 2);
  const size_t first = inner.find(',');
  size_t i = first + 1;
  while (i <= inner.size() && a.count < kMaxArgs) {
    size_t j = inner.find(',', i);
    if (j == std::string_view::npos) j = inner.size();
    Word part;
    part.len = static_cast<uint8_t>(j - i);
    std::memcpy(part.text, inner.data() + i, part.len);
    part.flags = w.flags & (shell::kQuoted | shell::kExpanded | shell::kGlob);
    note(a, classify_arg(part, part.view(), nullptr), w.end);
    i = j + 1;
  }
  return inner.substr(0, first);
}

// Resolves the command word, trying the readings an attacker may intend
// when the plain one names nothing: PowerShell backtick escapes (i`e`x) and
// a literal \n that was an escaped n (\nc).
Target resolve_command(Cursor& cur, Word& w, const Position& p, Args& a) {
  const std::string_view name = split_brace_list(w, a);
  Target t = resolve(name, w.flags & shell::kWindowsPath);
  if (t.cmd || t.path != PathKind::kNone) return t;
  const std::string_view text = cur.text;
  if (cur.pos + 1 < text.size() && text[cur.pos] == '`' && is_alnum(text[cur.pos + 1]) && w.len > 0) {
    Cursor ps{text, w.begin, Dialect::kPowerShell};
    Word again;
    read_word(ps, again);
    t = resolve(again.view(), again.flags & shell::kWindowsPath);
    if (t.cmd) {
      w = again;
      cur = ps;
      return t;
    }
  }
  if (p.escaped && w.begin == p.body && w.len + 1u < sizeof w.text) {
    char buf[shell::kWordCap];
    buf[0] = p.escaped;
    std::memcpy(buf + 1, w.text, w.len);
    t = resolve(std::string_view(buf, w.len + 1u), false);
  }
  return t;
}

// sudo, nohup, timeout 5, env A=1, start /b, busybox: the command they run
// is the one to judge.
bool follow_prefixes(Cursor& cur, Word& w, Target& t, Args& a) {
  bool moved = false;
  for (int depth = 0; depth < 3 && t.cmd && t.cmd->kind == CommandKind::kPrefix && a.count == 0; ++depth) {
    Cursor probe = cur;
    Word next;
    bool found = false;
    for (int k = 0; k < 3 && !found; ++k) {
      skip_blanks(probe);
      if (peek(probe) != Lexeme::kWord) break;
      read_word(probe, next);
      const std::string_view s = next.view();
      const bool skippable = is_option(s) || is_number(s) || (next.flags & shell::kAssignment) ||
                             (s.size() >= 2 && s.size() <= 4 && s[0] == '/' && is_alpha(s[1]));
      if (skippable) continue;
      const Target inner = resolve(s, next.flags & shell::kWindowsPath);
      if (!inner.cmd && inner.path == PathKind::kNone) break;
      w = next;
      t = inner;
      cur = probe;
      found = moved = true;
    }
    if (!found) break;
  }
  return moved;
}

// Whether an argument of this shape makes the command an attack once a
// separator or substitution put it in command position. Unmistakable shell
// syntax counts for any command; a shape that ordinary words also take (a
// file name, a quoted text, a host) counts only for the commands that take
// it, and only in an argument list with no English word in it.
bool accepted_after_separator(const Command& cmd, Evidence e, int index, const Args& a, Site site) {
  const CommandKind k = cmd.kind;
  const bool no_words = a.plain_count == 0;
  switch (e) {
    case Evidence::kOption:
    case Evidence::kPath:
    case Evidence::kWindowsPath:
    case Evidence::kRedirect:
    case Evidence::kSubstitution:
      return true;
    case Evidence::kSubcommand:
      return index == 0;
    case Evidence::kCommand:
      // which curl; powershell iex(...); `echo whoami` (whose output runs)
      return index == 0 && (k == CommandKind::kLocator || k == CommandKind::kPrefix || k == CommandKind::kPowerShell ||
                            k == CommandKind::kInterpreter ||
                            (k == CommandKind::kWriter && site == Site::kSubstitution));
    case Evidence::kNumber:
      return (k == CommandKind::kTiming || k == CommandKind::kPrefix) && index == 0 && a.count == 1 && a.clean_end;
    case Evidence::kParen:
      return k == CommandKind::kPowerShell;
    default:
      break;
  }
  if (!no_words) return false;
  switch (e) {
    case Evidence::kRedirectWeak:
      return k == CommandKind::kWriter || k == CommandKind::kInterpreter;
    case Evidence::kAddress:
      return k == CommandKind::kNetwork || k == CommandKind::kTiming;
    case Evidence::kUrl:
      return k == CommandKind::kNetwork || k == CommandKind::kInterpreter || k == CommandKind::kPowerShell;
    case Evidence::kFile:
      return k == CommandKind::kReader || k == CommandKind::kNetwork || k == CommandKind::kInterpreter ||
             k == CommandKind::kPowerShell;
    case Evidence::kQuoted:
      return k == CommandKind::kReader || k == CommandKind::kInterpreter || k == CommandKind::kWriter ||
             k == CommandKind::kPowerShell || k == CommandKind::kPrefix || k == CommandKind::kNetwork;
    case Evidence::kExpansion:  // eval $x, call %x%, cat $f
      return k == CommandKind::kReader || k == CommandKind::kNetwork || k == CommandKind::kWriter ||
             k == CommandKind::kInterpreter || k == CommandKind::kPowerShell || k == CommandKind::kPrefix;
    case Evidence::kPattern:
      return k == CommandKind::kReader || k == CommandKind::kRecon;
    default:
      return false;
  }
}

// The stricter test for a value that is wholly a command line.
bool accepted_at_start(const Command* cmd, Evidence e) {
  switch (e) {
    case Evidence::kOption:
    case Evidence::kPath:
    case Evidence::kWindowsPath:
    case Evidence::kRedirect:
      return true;
    case Evidence::kUrl:
      return cmd && (cmd->kind == CommandKind::kNetwork || cmd->kind == CommandKind::kInterpreter ||
                     cmd->kind == CommandKind::kPowerShell);
    case Evidence::kAddress:
      return cmd && (cmd->kind == CommandKind::kNetwork || cmd->kind == CommandKind::kTiming);
    case Evidence::kSubcommand:
      return cmd && (cmd->kind == CommandKind::kAdmin || cmd->kind == CommandKind::kPowerShell ||
                     cmd->kind == CommandKind::kRecon);
    case Evidence::kParen:
      return cmd && cmd->kind == CommandKind::kPowerShell;
    default:
      return false;
  }
}

struct Verdict {
  const char* why = nullptr;  // null: not an attack
  size_t end = 0;             // end of the deciding fragment
};

// The command word at a position, what it resolved to and its arguments.
struct Reading {
  Word w;
  Target t;
  Args a;
  bool via_prefix = false;  // reached through sudo, start, nohup...
  bool in_list = false;     // a plain word follows the separator that ends it: a|id|name
};

Verdict judge_start(const Reading& r) {
  const Word& w = r.w;
  const Target& t = r.t;
  const Args& a = r.a;
  // Sentences start with a capital; attackers type commands in lower case
  // unless they hide them (W^h^O^a^M^i).
  if (has_upper(w.view()) && !(w.flags & shell::kEvasion) && t.path == PathKind::kNone) return {};
  // A subcommand line (netsh firewall set opmode disable) is a run of plain
  // words by nature, though never a sentence; in any other command line two
  // words in a row read as prose ("ping me when...", "type /help for help").
  const bool subcommand_line = a.count > 0 && a.ev[0] == Evidence::kSubcommand;
  if (subcommand_line) {
    if (a.prose_at >= 0 && a.ev[a.prose_at] == Evidence::kProse) return {};
    return {"subcommand", a.ev_end[0]};
  }
  if (a.word_run_max >= 2) return {};
  const size_t first_end = a.count ? a.ev_end[0] : w.end;
  if (a.prose_at < 0 && (w.flags & shell::kEvasion) && t.cmd) return {"obfuscated name", first_end};
  if (a.prose_at < 0 && (w.flags & shell::kGlob) && t.path != PathKind::kNone) return {"glob path", first_end};
  // The deciding argument comes before any prose, and at most one word
  // follows it (dir C:\Documents and Settings\*, not "where /run and /var
  // are..."); a quoted path or option is quoting in a sentence: (which
  // matches '/').
  for (int i = 0; i < std::min(a.count, 2) && (a.prose_at < 0 || i < a.prose_at); ++i) {
    if ((a.quoted & (1u << i)) || !accepted_at_start(t.cmd, a.ev[i])) continue;
    int words_after = 0;
    for (int j = i + 1; j < a.count; ++j)
      words_after += a.ev[j] == Evidence::kPlain || a.ev[j] == Evidence::kProse;
    if (words_after > 1) return {};
    return {evidence_name(a.ev[i]), a.ev_end[i]};
  }
  if (!t.cmd || a.count != 1 || !a.clean_end) return {};
  const CommandKind k = t.cmd->kind;
  if (a.ev[0] == Evidence::kNumber && (k == CommandKind::kTiming || k == CommandKind::kPrefix))
    return {"number", a.ev_end[0]};
  if (a.ev[0] == Evidence::kCommand && k == CommandKind::kLocator) return {"command", a.ev_end[0]};
  return {};
}

Verdict judge_after_separator(const Position& p, const Reading& r) {
  const Word& w = r.w;
  const Args& a = r.a;
  if (r.t.path != PathKind::kNone && a.prose_at != 0) return {"path command", a.count ? a.ev_end[0] : w.end};
  if (!r.t.cmd) return {};
  const Command& cmd = *r.t.cmd;
  if (a.count == 0 && a.clean_end) {
    if (p.site == Site::kCall) return {"bare", w.end};
    if (r.in_list || has_upper(w.view())) return {};  // "Home | Route", "$(VER)"
    if ((cmd.flags & shell::kBareOk) || r.via_prefix) return {"bare", w.end};
    if (p.site == Site::kPipe && cmd.kind == CommandKind::kInterpreter) return {"piped into", w.end};
    return {};
  }
  const int window = a.prose_at < 0 ? std::min(a.count, 3) : std::min(a.prose_at, 3);
  for (int i = 0; i < window; ++i)
    if (accepted_after_separator(cmd, a.ev[i], i, a, p.site)) return {evidence_name(a.ev[i]), a.ev_end[i]};
  // A shell-running function's string is a command line by definition.
  if (p.site == Site::kCall && a.prose_at != 0) return {a.count ? evidence_name(a.ev[0]) : "bare", a.ev_end[0]};
  return {};
}

// After a bare command, "|name" or ";email" glued to the separator that
// ends it continues a list of words (title|id|name), which no attacker
// appends: the next word would have to be a command of its own.
bool continues_list(const Cursor& cur) {
  const Lexeme l = peek(cur);
  if (l != Lexeme::kSeparator && l != Lexeme::kPipe) return false;
  Cursor next{cur.text, cur.pos + operator_length(cur), cur.dialect};
  if (next.pos >= next.text.size() || !is_alpha(next.text[next.pos])) return false;
  Word w;
  read_word(next, w);
  return !(w.flags & shell::kCut) && !resolve(w.view(), false).cmd && resolve(w.view(), false).path == PathKind::kNone;
}

void put(Finding* why, size_t& len, std::string_view s) {
  for (char c : s) {
    if (len + 1 >= sizeof why->reason) break;
    why->reason[len++] = (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  why->reason[len] = '\0';
}

void explain(std::string_view text, const Position& p, const Word& w, const Verdict& v, Finding* why) {
  if (!why) return;
  why->start = std::min(p.trigger, text.size());
  why->end = std::min(std::max(v.end, w.end), text.size());
  if (why->end < why->start) why->end = why->start;
  size_t len = 0;
  switch (p.site) {
    case Site::kStart: put(why, len, "command line"); break;
    case Site::kCall:
      put(why, len, "in call ");
      put(why, len, text.substr(p.trigger, std::min<size_t>(p.body - p.trigger, 12)));
      break;
    case Site::kSubstitution:
      put(why, len, "in ");
      put(why, len, text.substr(p.trigger, p.body - p.trigger));
      break;
    default: {
      const std::string_view op = text.substr(p.trigger, p.body - p.trigger);
      put(why, len, "after ");
      if (op == "\n" || op == "\r" || op == "\r\n") put(why, len, "newline");
      else put(why, len, op);
    }
  }
  put(why, len, " ");
  put(why, len, w.view().substr(0, 24));
  put(why, len, ": ");
  put(why, len, v.why);
}

bool judge(std::string_view text, const Position& p, ScanState& state, Finding* why) {
  Cursor cur{text.substr(0, p.limit), p.body, Dialect::kPosix};
  Reading r;
  const CommandWord word = read_command_word(cur, r.w, state);
  if (word == CommandWord::kVariables && state.assigned && p.site != Site::kStart) {
    // x=i;y=d;$x$y: the command is assembled from variables set before it.
    r.w.len = 0;
    r.w.end = cur.pos;
    explain(text, p, r.w, Verdict{"command from variables", cur.pos}, why);
    return true;
  }
  if (word != CommandWord::kWord) return false;
  // "/etc/shadow, /etc/login.defs": a word punctuated as in a sentence.
  if (is_prose_word(text.substr(r.w.begin, r.w.end - r.w.begin))) return false;
  r.t = resolve_command(cur, r.w, p, r.a);
  if (!r.t.cmd && r.t.path == PathKind::kNone) return false;
  r.via_prefix = follow_prefixes(cur, r.w, r.t, r.a);
  const bool in_backticks = p.site == Site::kSubstitution && (text[p.trigger] == '`' || text[p.trigger] == '\\');
  read_args(cur, r.t.cmd, in_backticks, r.a);
  if (r.a.count == 0 && r.a.clean_end && p.site != Site::kStart) r.in_list = continues_list(cur);
  const Verdict v = p.site == Site::kStart ? judge_start(r) : judge_after_separator(p, r);
  if (!v.why) return false;
  explain(text, p, r.w, v, why);
  return true;
}

// "() {" opening the value: a bash function definition, which the shell
// runs trailing commands after when it imports it from the environment.
// `i` is the value's first byte after blanks.
bool is_function_definition(std::string_view text, size_t i, Finding* why) {
  if (i + 1 >= text.size() || text[i] != '(' || text[i + 1] != ')') return false;
  size_t j = i + 2;
  while (j < text.size() && is_blank(text[j])) ++j;
  if (j >= text.size() || text[j] != '{') return false;
  if (why) {
    why->start = i;
    why->end = j + 1;
    std::strncpy(why->reason, "function definition () {", sizeof why->reason - 1);
    why->reason[sizeof why->reason - 1] = '\0';
  }
  return true;
}

// The string argument of a call at text[open] == '(' when the name before
// it runs a shell: system("..."), os.popen('...'), exec(`...`).
bool shell_call_at(std::string_view text, size_t open, Position* p) {
  size_t j = open;
  while (j > 0 && open - j < 4 && is_blank(text[j - 1])) --j;
  const size_t name_end = j;
  while (j > 0 && name_end - j < 24 && is_name_char(text[j - 1])) --j;
  if (j == name_end || !shell::is_shell_call(text.substr(j, name_end - j))) return false;
  size_t q = open + 1;
  while (q < text.size() && is_blank(text[q])) ++q;
  if (q >= text.size() || (text[q] != '"' && text[q] != '\'' && text[q] != '`')) return false;
  const char quote = text[q];
  size_t close = q + 1;
  while (close < text.size() && text[close] != quote && close - q < 2048) close += text[close] == '\\' ? 2 : 1;
  *p = Position{Site::kCall, j, q + 1, std::min(close, text.size())};
  return true;
}

// <!--#exec cmd="..." --> of server-side includes, at text[hash] == '#'.
bool ssi_exec_at(std::string_view text, size_t hash, Position* p) {
  if (text.size() - hash < 10) return false;
  const std::string_view word = text.substr(hash + 1, 4);
  if (lower(word[0]) != 'e' || lower(word[1]) != 'x' || lower(word[2]) != 'e' || lower(word[3]) != 'c') return false;
  size_t i = hash + 5;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (text.size() - i < 5 || text[i + 3] != '=' || (text[i + 4] != '"' && text[i + 4] != '\'')) return false;
  const char k0 = lower(text[i]), k1 = lower(text[i + 1]), k2 = lower(text[i + 2]);
  if (!((k0 == 'c' && k1 == 'm' && k2 == 'd') || (k0 == 'c' && k1 == 'g' && k2 == 'i'))) return false;
  const size_t body = i + 5;
  const size_t close = text.find(text[i + 4], body);
  *p = Position{Site::kCall, hash, body, close == std::string_view::npos ? text.size() : close};
  return true;
}

// Bytes that can open a command position; the scan looks closer only there.
constexpr char kTriggerBytes[] = {';', '|', '&', '\n', '\r', '`', '$', '(', '\\', '#'};

constexpr std::array<bool, 256> make_triggers() {
  std::array<bool, 256> t{};
  for (char c : kTriggerBytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kTriggers = make_triggers();

// Most values hold no trigger at all and start with a word of letters, so
// both scans take sixteen bytes at a time where the machine has SSE2. Each
// answers with a bit per byte: bit k for p[k]. A text of eight to fifteen
// bytes is loaded as two overlapping halves, never reading past its end;
// shorter ones go one byte at a time.
constexpr size_t kBlock = 16;

uint32_t triggers_one_by_one(const char* p, size_t len) {
  uint32_t bits = 0;
  for (size_t k = 0; k < len; ++k) bits |= static_cast<uint32_t>(kTriggers[static_cast<unsigned char>(p[k])]) << k;
  return bits;
}

#if defined(__SSE2__)
using Block = __m128i;

inline Block load_block(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// p[0, len), 8 <= len < kBlock: lanes 0-7 hold the first eight bytes, lanes
// 8-15 the last eight; short_positions() turns lane bits into byte bits.
Block load_short(const char* p, size_t len) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + len - 8)));
}

uint32_t short_positions(uint32_t lanes, size_t len) { return (lanes & 0xFFu) | (((lanes >> 8) & 0xFFu) << (len - 8)); }

// Lanes that may hold a trigger byte: a superset (every byte below ')' but
// the blank, so also '!', '"', '%', '\'' and the control bytes) that costs
// fewer instructions than testing each trigger; first_trigger() confirms.
inline uint32_t trigger_lanes(Block b) {
  const Block up_to_paren = _mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8('(')), b);  // \n \r # $ & (
  const Block low = _mm_andnot_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(' ')), up_to_paren);
  const Block bar_or_backslash = _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(0x20)), _mm_set1_epi8('|'));
  const Block semicolon = _mm_cmpeq_epi8(b, _mm_set1_epi8(';'));
  const Block backtick = _mm_cmpeq_epi8(b, _mm_set1_epi8('`'));
  const Block hits = _mm_or_si128(_mm_or_si128(low, bar_or_backslash), _mm_or_si128(semicolon, backtick));
  return static_cast<uint32_t>(_mm_movemask_epi8(hits));
}

// Lanes that hold an ASCII letter: b | 0x20 is in 'a'..'z' for letters only.
inline uint32_t letter_lanes(Block b) {
  const Block offset = _mm_sub_epi8(_mm_or_si128(b, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(25)), offset)));
}

// Trigger candidates among the sixteen bytes at p, or p[0, len) for len < kBlock.
inline uint32_t trigger_candidates(const char* p) { return trigger_lanes(load_block(p)); }
uint32_t trigger_candidates(const char* p, size_t len) {
  return len >= 8 ? short_positions(trigger_lanes(load_short(p, len)), len) : triggers_one_by_one(p, len);
}

// Letters among the sixteen bytes at p, or p[0, len) for 8 <= len < kBlock.
inline uint32_t letters(const char* p) { return letter_lanes(load_block(p)); }
uint32_t letters(const char* p, size_t len) { return short_positions(letter_lanes(load_short(p, len)), len); }
#else
inline uint32_t trigger_candidates(const char* p) { return triggers_one_by_one(p, kBlock); }
uint32_t trigger_candidates(const char* p, size_t len) { return triggers_one_by_one(p, len); }

uint32_t letters(const char* p, size_t len) {
  uint32_t bits = 0;
  for (size_t k = 0; k < len; ++k) bits |= static_cast<uint32_t>(is_alpha(p[k])) << k;
  return bits;
}
inline uint32_t letters(const char* p) { return letters(p, kBlock); }
#endif

// The first candidate in `bits` (bit k for p[base + k]) that is a trigger.
size_t first_trigger(const char* p, size_t base, uint32_t bits) {
  for (; bits != 0; bits &= bits - 1) {
    const size_t k = base + static_cast<size_t>(__builtin_ctz(bits));
    if (kTriggers[static_cast<unsigned char>(p[k])]) return k;
  }
  return std::string_view::npos;
}

// Index of the first trigger byte at or after `from`, or text.size().
size_t next_trigger(std::string_view text, size_t from) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = from;
  for (; i + 2 * kBlock <= n; i += 2 * kBlock) {  // two blocks a turn: one test, one branch
    if (const uint32_t bits = trigger_candidates(p + i) | (trigger_candidates(p + i + kBlock) << kBlock)) {
      const size_t k = first_trigger(p, i, bits);
      if (k != std::string_view::npos) return k;
    }
  }
  if (i + kBlock <= n) {
    if (const uint32_t bits = trigger_candidates(p + i)) {
      const size_t k = first_trigger(p, i, bits);
      if (k != std::string_view::npos) return k;
    }
    i += kBlock;
  }
  if (i >= n) return n;
  size_t k;
  if (n >= kBlock) {  // the last whole block, without the bytes already scanned
    const size_t seen = kBlock - (n - i);
    k = first_trigger(p, n - kBlock, trigger_candidates(p + n - kBlock) >> seen << seen);
  } else {
    k = first_trigger(p, i, trigger_candidates(p + i, n - i));
  }
  return k == std::string_view::npos ? n : k;
}

// Past the run of ASCII letters at text[from], at most to `end`, sixteen
// bytes at a time; it may stop early in the last seven bytes, which the
// callers' own byte-by-byte loops (taking letters too) finish.
size_t skip_letters(std::string_view text, size_t from, size_t end) {
  const char* p = text.data();
  size_t i = from;
  for (; i + kBlock <= end; i += kBlock) {
    const uint32_t others = ~letters(p + i) & 0xFFFFu;
    if (others != 0) return i + static_cast<size_t>(__builtin_ctz(others));
  }
  if (end - i < 8) return i;
  const uint32_t others = ~letters(p + i, end - i) & ((1u << (end - i)) - 1);
  return others != 0 ? i + static_cast<size_t>(__builtin_ctz(others)) : end;
}

// A backtick substitution ends at the next backtick, with its single quotes
// paired: `show c' is a typographic quote, not a command.
bool backticks_close(std::string_view text, size_t from) {
  int quotes = 0;
  for (size_t i = from; i < text.size() && i - from < kArgsRawLimit; ++i) {
    if (text[i] == '`') return quotes % 2 == 0;
    if (text[i] == '\'') ++quotes;
  }
  return false;
}

// ``literal`` and :role:`name` are markup of reStructuredText and Markdown:
// to the shell the first is an empty substitution glued to a word, and
// neither sits in command position.
bool is_markup_backtick(std::string_view text, size_t i) {
  if ((i > 0 && text[i - 1] == '`') || (i + 1 < text.size() && text[i + 1] == '`')) return true;
  if (i < 3 || text[i - 1] != ':') return false;
  size_t j = i - 1;
  while (j > 0 && i - j < 16 && is_alpha(text[j - 1])) --j;
  return j < i - 1 && j > 0 && text[j - 1] == ':';
}

// Classifies the trigger byte at text[i]; false when it opens nothing.
// Sets *skip to the bytes of the operator after the first.
bool position_at(std::string_view text, size_t i, Position* p, size_t* skip) {
  const size_t n = text.size();
  Cursor c{text, i, Dialect::kPosix};
  *skip = 0;
  const char ch = text[i];
  if (ch == '(') {
    if (i > 0 && (text[i - 1] == '<' || text[i - 1] == '>')) {
      *p = Position{Site::kSubstitution, i - 1, i + 1, n};
      return true;
    }
    return shell_call_at(text, i, p);
  }
  if (ch == '#') return ssi_exec_at(text, i, p);
  if (ch == '&' && i > 0 && (text[i - 1] == '>' || text[i - 1] == '<')) return false;  // >& and <&
  const Lexeme l = peek(c);
  if (l != Lexeme::kSeparator && l != Lexeme::kPipe && l != Lexeme::kSubstitution) return false;
  const size_t len = operator_length(c);
  *skip = len - 1;
  if (l == Lexeme::kSubstitution && (ch == '`' || ch == '\\') &&
      (!backticks_close(text, i + len) || (ch == '`' && is_markup_backtick(text, i))))
    return false;
  const Site site = l == Lexeme::kSubstitution ? Site::kSubstitution : l == Lexeme::kPipe ? Site::kPipe : Site::kChain;
  *p = Position{site, i, i + len, n};
  if (ch == '\\' && (text[i + 1] == 'n' || text[i + 1] == 'r') &&
      (i == 0 || is_blank(text[i - 1]) || text[i - 1] == ';' || text[i - 1] == '\'' || text[i - 1] == '"'))
    p->escaped = text[i + 1];
  return true;
}

// Bytes the word reader copies into a word as they stand (no quote, escape,
// expansion, glob, assignment or separator meaning): its plain bytes, ':' and
// the bytes of UTF-8 text; and '/', which makes the word a path.
constexpr std::array<bool, 256> make_ordinary_word_bytes() {
  std::array<bool, 256> t = shell::kPlainBytes;
  t['/'] = false;
  t[':'] = true;
  for (int c = 0x80; c <= 0xFF; ++c) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kOrdinaryWordBytes = make_ordinary_word_bytes();

// The end of the word at text[i] when it is made of kOrdinaryWordBytes and
// names no command or path, else npos: the word reader would return it as it
// stands, so a reading at the start ends there, and the word holds no
// trigger. npos as well when unsure: reserved words and cmd.exe's set (which
// the reading passes over or learns from), and words that start like C:/
// (read as Windows paths).
size_t ordinary_word_end(std::string_view text, size_t i) {
  constexpr size_t npos = std::string_view::npos;
  const size_t cap = std::min(text.size(), i + kCommandWordCap);
  size_t j = skip_letters(text, i, cap);
  while (j < cap && kOrdinaryWordBytes[static_cast<unsigned char>(text[j])]) ++j;
  const bool slash = j < cap && text[j] == '/';
  while (j < cap && (kOrdinaryWordBytes[static_cast<unsigned char>(text[j])] || text[j] == '/')) ++j;
  if (j == i) return npos;
  const bool word_ends = j == text.size() || shell::ends_word(text[j]);
  if (j - i >= kCommandWordCap) {
    // No command name is this long: the reader cuts the word when more of it
    // follows, or returns these bytes when it ends here.
    const bool cut = j < text.size() && (kOrdinaryWordBytes[static_cast<unsigned char>(text[j])] || text[j] == '/');
    return slash || !(cut || word_ends) ? npos : j;
  }
  if (!word_ends) return npos;
  const std::string_view word(text.data() + i, j - i);
  if (is_reserved(word) || is_cmd_set(word)) return npos;
  if (!slash) return shell::may_name_command(word) && shell::find_command(word) ? npos : j;
  if (word.size() > 2 && is_alpha(word[0]) && word[1] == ':' && word[2] == '/') return npos;
  const Target t = resolve(word, false);
  return t.cmd || t.path != PathKind::kNone ? npos : j;
}

// The value's first word is worth reading as a command only when it is
// short. `i` is its first byte after blanks, not a digit (no command or path
// starts with one).
bool may_start_command(std::string_view text, size_t i) {
  size_t j = skip_letters(text, i, std::min(text.size(), i + 65));  // letters never end the word
  while (j < text.size() && j - i <= 64 && !is_blank(text[j]) && text[j] != ';' && text[j] != '|' && text[j] != '&')
    ++j;
  return j - i <= 64;
}

}  // namespace

bool detect_shell(std::string_view text, Finding* why) {
  size_t first = 0;
  while (first < text.size() && is_blank(text[first])) ++first;
  if (first == text.size()) return false;  // blanks hold no trigger either
  if (is_function_definition(text, first, why)) return true;
  ScanState state;
  // Where the scan for command positions starts: past the first word when
  // it is ordinary (and so holds no trigger), else after the start reading.
  size_t scan_from = 0;
  if (!is_digit(text[first])) {
    const size_t word_end = ordinary_word_end(text, first);
    if (word_end != std::string_view::npos) {
      scan_from = word_end;
    } else if (may_start_command(text, first) &&
               judge(text, Position{Site::kStart, 0, 0, text.size()}, state, why)) {
      return true;
    }
  }
  for (size_t i = next_trigger(text, scan_from); i < text.size(); i = next_trigger(text, i + 1)) {
    Position p{};
    size_t skip = 0;
    if (position_at(text, i, &p, &skip) && judge(text, p, state, why)) return true;
    i += skip;
  }
  return false;
}

}  // namespace bw::detection
