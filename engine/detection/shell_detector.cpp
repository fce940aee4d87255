// OS command injection detector. One pass finds the command positions (value
// start, separators, substitutions, strings handed to a shell-running
// function); at each, the lexer reads the word in command position and up to
// kMaxArgs arguments, and the verdict weighs the command's kind against the
// shape of those arguments and the strength of the position. See the header
// for what is and is not refused, shell_detector_lexer.* for how words are
// read, shell_detector_commands.* for the command and path tables.
#include "engine/detection/shell_detector.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// Reserved words that may stand before a command in its position.
constexpr std::string_view kReservedWords[] = {"{",  "}",  "!",     "if",    "then", "else",
                                               "elif", "do", "while", "until", "time"};

bool is_reserved(std::string_view s) {
  if (s.size() > 5) return false;
  for (std::string_view r : kReservedWords)
    if (s == r) return true;
  return false;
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

bool is_cmd_set(std::string_view s) {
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
bool is_function_definition(std::string_view text, Finding* why) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (text.substr(i, 2) != "()") return false;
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
constexpr std::array<bool, 256> make_triggers() {
  std::array<bool, 256> t{};
  for (unsigned char c : {';', '|', '&', '\n', '\r', '`', '$', '(', '\\', '#'}) t[c] = true;
  return t;
}
constexpr std::array<bool, 256> kTriggers = make_triggers();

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

// The value's first word is worth reading as a command only when it is short
// and starts as a command or path can.
bool may_start_command(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i >= text.size() || is_digit(text[i])) return false;
  size_t j = i;
  while (j < text.size() && j - i <= 64 && !is_blank(text[j]) && text[j] != ';' && text[j] != '|' && text[j] != '&')
    ++j;
  return j - i <= 64;
}

}  // namespace

bool detect_shell(std::string_view text, Finding* why) {
  if (text.empty()) return false;
  if (is_function_definition(text, why)) return true;
  ScanState state;
  if (may_start_command(text) && judge(text, Position{Site::kStart, 0, 0, text.size()}, state, why)) return true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!kTriggers[static_cast<unsigned char>(text[i])]) continue;
    Position p{};
    size_t skip = 0;
    if (position_at(text, i, &p, &skip) && judge(text, p, state, why)) return true;
    i += skip;
  }
  return false;
}

}  // namespace bw::detection
