// Argument shapes for the shell detector. See the header.
#include "engine/detection/shell_detector_args.h"

#include <algorithm>

namespace bw::detection::shell {
namespace {

// substr clamps to the end of s, so an s shorter than p yields all of s, which cannot equal the
// longer p; no separate size check is needed.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Empty is false. Apostrophes count alongside letters, so "don't" and "it's" pass while "x1" and
// "a-b" do not.
bool all_alpha(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_alpha(c) || c == '\''; });
}

// /all, /c, /ADD: a cmd.exe switch (to a Unix command the same word is a path).
bool is_windows_switch(std::string_view s) {
  // Two to twelve bytes, a slash, then a letter or '?', and no second slash: "/all" and "/?" pass,
  // "/etc/passwd" fails at its second slash. classify_arg tries this only for a command flagged
  // kWindows.
  return s.size() >= 2 && s.size() <= 12 && s[0] == '/' && (is_alpha(s[1]) || s[1] == '?') &&
         s.find('/', 1) == std::string_view::npos;
}

bool is_url(std::string_view s) {
  const size_t colon = s.find("://");
  if (colon == std::string_view::npos || colon == 0 || colon > 10) return false;
  return std::all_of(s.begin(), s.begin() + colon, [](char c) { return is_alpha(c) || c == '+' || c == '-'; });
}

// Dotted quad with an optional :port or /prefix.
bool is_address(std::string_view s) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i]) && digits < 4) ++i, ++digits;
    if (digits == 0 || digits > 3) return false;
    if (part < 3) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size() || s[i] == ':' || s[i] == '/';
}

// A dotted quad inside an endpoint: tcp-connect:10.0.0.1:4444, @10.0.0.1.
bool has_address(std::string_view s) {
  for (size_t i = 0; i + 7 <= s.size(); ++i)
    if (is_digit(s[i]) && (i == 0 || (!is_alnum(s[i - 1]) && s[i - 1] != '.')) && is_address(s.substr(i))) return true;
  return false;
}

// config.php, rev.pl, .htaccess, example.com: a name with an extension.
bool is_file_like(std::string_view s) {
  // A leading dot followed by a letter is a hidden file name such as ".htaccess", whatever
  // follows.
  if (s.size() >= 2 && s[0] == '.' && is_alpha(s[1])) return true;
  // Otherwise the last dot must follow a name character and start an extension of one to five
  // letters or digits with at least one letter: "rev.pl" passes, while "v1.2" (no letter), "a."
  // (empty) and "x.backup1" (seven bytes) fail.
  const size_t dot = s.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !is_name_char(s[dot - 1])) return false;
  const std::string_view ext = s.substr(dot + 1);
  return !ext.empty() && ext.size() <= 5 && std::all_of(ext.begin(), ext.end(), is_alnum) &&
         std::any_of(ext.begin(), ext.end(), is_alpha);
}

// English function words: as an argument they mark a sentence, never a
// command line ("/bin/ksh and /usr/xpg4/bin/sh do not...").
constexpr std::string_view kFunctionWords[] = {
    "a",    "an",   "and",  "are", "as",   "at",   "be",   "but",  "by",   "for",  "from", "he",   "i",
    "if",   "in",   "is",   "it",  "me",   "my",   "no",   "not",  "of",   "on",   "or",   "our",  "she",
    "so",   "than", "that", "the", "then", "they", "this", "to",   "us",   "was",  "we",   "were", "when",
    "with", "you",  "your",
};

bool is_function_word(std::string_view s) {
  // More than four bytes cannot match, since no function word is longer, and this keeps the copy
  // inside buf. The key is lower-cased, so "The" and "AND" match.
  if (s.size() > 4) return false;
  char buf[4];
  for (size_t i = 0; i < s.size(); ++i) buf[i] = lower(s[i]);
  const std::string_view key(buf, s.size());
  for (std::string_view f : kFunctionWords)
    if (f == key) return true;
  return false;
}

// A redirection is shell syntax when it copies a descriptor or names a file;
// "> word" may be a comparison in a sentence.
Evidence redirect_evidence(const Word& target, bool here_string) {
  // A here-string is always strong. Otherwise the target must look like a file: flagged as a
  // Windows path or expanded, starting with '/', '~' or "./", or file-like as in "> out.php".
  // Anything else, such as "> 5" or "> word", is weak.
  if (here_string) return Evidence::kRedirect;
  const std::string_view s = target.view();
  if ((target.flags & (kWindowsPath | kExpanded)) || (!s.empty() && (s[0] == '/' || s[0] == '~')) ||
      is_file_like(s) || starts_with(s, "./"))
    return Evidence::kRedirect;
  return Evidence::kRedirectWeak;
}

// True when the substitution opened at cur.pos is closed within reach.
bool substitution_closes(const Cursor& cur) {
  const std::string_view t = cur.text;
  // open is the first byte after the opener. read_args calls this only after peek reported a
  // substitution at cur.pos, so t[cur.pos] is in range.
  const size_t open = cur.pos + operator_length(cur);
  // The search reaches at most kArgsRawLimit bytes past the opener and stops at the end of the
  // text.
  const size_t reach = std::min(t.size(), open + kArgsRawLimit);
  // A backtick or backslash opener closes at the next backtick, with no nesting.
  if (t[cur.pos] == '`' || t[cur.pos] == '\\') {
    for (size_t i = open; i < reach; ++i)
      if (t[i] == '`') return i > open;  // `` substitutes nothing
    return false;
  }
  // A $( opener counts parentheses: "$(id)" reaches depth zero and closes, "$(a (b)" only drops
  // back to one and fails.
  int depth = 1;
  for (size_t i = open; i < reach; ++i) {
    if (t[i] == '(') ++depth;
    else if (t[i] == ')' && --depth == 0) return true;
  }
  return false;
}

}  // namespace

// -la, -e, -ExecutionPolicy, --output=x; not -1 nor the prose dash of -to-.
bool is_option(std::string_view s) {
  // Accepts "--" plus a letter, or '-' plus a letter with no further '-' before any '='. "-la",
  // "-e", "--output=x" and "-o=a-b" pass; "-1", "--" and "-to-" fail.
  if (s.size() < 2 || s[0] != '-') return false;
  if (s[1] == '-') return s.size() > 2 && is_alpha(s[2]);
  if (!is_alpha(s[1])) return false;
  const size_t eq = s.find('=');
  return s.substr(0, eq).find('-', 1) == std::string_view::npos;
}

// 5, 0.5, 10s (sleep's suffixes).
bool is_number(std::string_view s) {
  // Digits, an optional fraction, then at most one unit byte s, m, h or d at the very end. "10s",
  // "0.5" and "5." pass; ".5" fails for lack of a leading digit, and "10ms" because only a single
  // final unit is taken.
  size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  if (i + 1 == s.size() && (s[i] == 's' || s[i] == 'm' || s[i] == 'h' || s[i] == 'd')) ++i;
  return i == s.size();
}

// "well," "early." "/etc/login.defs)." "note:" -- a word punctuated as in a
// sentence ("." and ".." are directories).
bool is_prose_word(std::string_view raw) {
  // A one-byte word is never prose, which also keeps "." out.
  if (raw.size() < 2) return false;
  const char last = raw.back();
  // A trailing comma or bang marks prose whatever precedes it.
  if (last == ',' || last == '!') return true;
  if (last == '?') return all_alpha(raw.substr(0, raw.size() - 1));  // not the glob /etc/passw?
  // A trailing dot marks prose unless the word is dots only, so ".." stays a directory while
  // "early." and "/etc/login.defs)." count.
  if (last == '.') return raw.find_first_not_of('.') != std::string_view::npos;
  // A colon counts only after letters and apostrophes: "note:" passes, "host:80:" does not.
  if (last == ':') return all_alpha(raw.substr(0, raw.size() - 1));
  return false;
}

// ASCII capitals only; no byte outside A to Z counts.
bool has_upper(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The tests run in order and the first match wins, so the order settles overlapping shapes.
// Punctuation is judged on raw first, so "/etc/login.defs)." is prose rather than a path; for a
// Windows command "/all" is an option before it can be a path; a subcommand outranks a command
// name, so after net the word "start" is kSubcommand although start is also in the command table.
Evidence classify_arg(const Word& w, std::string_view raw, const Command* cmd) {
  const std::string_view s = w.view();
  // An empty or kCut word has no usable text, so only its quoting and expansion flags decide.
  if (s.empty() || (w.flags & kCut)) {
    if (w.flags & kQuoted) return Evidence::kQuoted;
    return (w.flags & kExpanded) ? Evidence::kExpansion : Evidence::kOther;
  }
  if (is_prose_word(raw)) return Evidence::kProse;
  if (w.flags & kWindowsPath) return Evidence::kWindowsPath;
  if (is_option(s) || (cmd && (cmd->flags & kWindows) && is_windows_switch(s))) return Evidence::kOption;
  if (s[0] == '/' || starts_with(s, "./") || starts_with(s, "../")) return Evidence::kPath;
  if (s[0] == '~' && (s.size() == 1 || s[1] == '/')) return Evidence::kPath;
  if (is_url(s)) return Evidence::kUrl;
  if (is_number(s)) return Evidence::kNumber;
  if (!raw.empty() && (raw[0] == '\'' || raw[0] == '"')) return Evidence::kQuoted;
  if (has_address(s)) return Evidence::kAddress;
  if (w.flags & kGlob) return Evidence::kPattern;
  if (cmd && is_subcommand(*cmd, s)) return Evidence::kSubcommand;
  if (find_command(s)) return Evidence::kCommand;
  if (is_file_like(s)) return Evidence::kFile;
  if (w.flags & kQuoted) return Evidence::kQuoted;
  if (w.flags & kExpanded) return Evidence::kExpansion;
  if (is_function_word(s) && !(w.flags & kQuoted)) return Evidence::kProse;
  if (all_alpha(s)) return Evidence::kPlain;
  return Evidence::kOther;
}

void note(Args& a, Evidence e, size_t end) {
  // Shapes past kMaxArgs are dropped without touching any counter.
  if (a.count >= kMaxArgs) return;
  // word_run counts plain and prose words in a row; plain_run counts plain words only, and a prose
  // word resets it.
  a.word_run = (e == Evidence::kPlain || e == Evidence::kProse) ? a.word_run + 1 : 0;
  a.word_run_max = std::max(a.word_run_max, a.word_run);
  if (e == Evidence::kPlain) {
    ++a.plain_count;
    // prose_at takes the index of the first prose word or of the third plain word in a row: for
    // "alpha beta gamma" it becomes 2, for "the cat" it becomes 0 from "the".
    if (++a.plain_run >= 3 && a.prose_at < 0) a.prose_at = a.count;
  } else {
    a.plain_run = 0;
    if (e == Evidence::kProse && a.prose_at < 0) a.prose_at = a.count;
  }
  a.ev[a.count] = e;
  a.ev_end[a.count] = end;
  ++a.count;
}

// Reads the arguments up to the end of the simple command. Inside backticks
// the next backtick closes the command rather than opening another one.
void read_args(Cursor& cur, const Command* cmd, bool in_backticks, Args& a) {
  // The byte budget counts from where reading starts; a word that begins inside it is read whole
  // even if it ends past it.
  const size_t budget_end = cur.pos + kArgsRawLimit;
  Word w;
  while (a.count < kMaxArgs) {
    skip_blanks(cur);
    const size_t begin = cur.pos;
    if (begin >= budget_end) return;
    switch (peek(cur)) {
      case Lexeme::kEnd:
      case Lexeme::kSeparator:
      case Lexeme::kPipe:
      case Lexeme::kClose:
      case Lexeme::kComment:
        // These lexemes end the simple command, which clean_end records.
        a.clean_end = true;
        return;
      case Lexeme::kSubstitution:
        // Inside backticks a backtick or backslash opener closes the enclosing command instead of
        // starting a substitution.
        if (in_backticks && (cur.text[begin] == '`' || cur.text[begin] == '\\')) {
          a.clean_end = true;
          return;
        }
        // An opener without its closer is no substitution: `show c' in prose.
        note(a, substitution_closes(cur) ? Evidence::kSubstitution : Evidence::kOther,
             begin + operator_length(cur));
        // The body of the substitution is not read as arguments here; reading stops right after
        // its opener is noted.
        return;
      case Lexeme::kOpenParen:
        // A parenthesis is noted over its one byte and likewise ends the reading.
        note(a, Evidence::kParen, begin + 1);
        return;
      case Lexeme::kRedirect: {
        // A here-string may follow a one-byte descriptor, as in "0<<<", hence the second test at
        // begin + 1.
        const bool here = cur.text.substr(begin, 3) == "<<<" || cur.text.substr(begin + 1, 3) == "<<<";
        Evidence e = Evidence::kRedirect;
        // A word target is classified; a substitution target keeps the strong shape; any other
        // target, such as a separator or the end, is weak. When skip_redirect_operator returns
        // false the shape stays kRedirect.
        if (skip_redirect_operator(cur)) {
          skip_blanks(cur);
          const Lexeme next = peek(cur);
          if (next == Lexeme::kWord) {
            read_word(cur, w);
            e = redirect_evidence(w, here);
          } else if (next != Lexeme::kSubstitution) {
            e = Evidence::kRedirectWeak;
          }
        }
        note(a, e, cur.pos);
        break;
      }
      case Lexeme::kWord:
        read_word(cur, w);
        // Bit count is the slot note is about to fill; the loop keeps count below kMaxArgs, so the
        // shift fits the eight bits of quoted.
        if (cur.text[w.begin] == '\'' || cur.text[w.begin] == '"') a.quoted |= static_cast<uint8_t>(1u << a.count);
        // raw is the word as written, quotes included, for the punctuation and quote tests in
        // classify_arg.
        note(a, classify_arg(w, cur.text.substr(w.begin, w.end - w.begin), cmd), w.end);
        // A kCut word ends the reading once it is noted.
        if (w.flags & kCut) return;
        break;
    }
    if (cur.pos == begin) return;  // nothing consumed: never loop in place
  }
}

// Both redirect strengths share one name; kPlain, kProse and kOther all fall to "argument".
const char* evidence_name(Evidence e) {
  switch (e) {
    case Evidence::kOption: return "option";
    case Evidence::kPath: return "path";
    case Evidence::kWindowsPath: return "Windows path";
    case Evidence::kUrl: return "URL";
    case Evidence::kAddress: return "address";
    case Evidence::kRedirect: case Evidence::kRedirectWeak: return "redirect";
    case Evidence::kSubstitution: return "substitution";
    case Evidence::kExpansion: return "expansion";
    case Evidence::kQuoted: return "quoted text";
    case Evidence::kFile: return "file";
    case Evidence::kNumber: return "number";
    case Evidence::kPattern: return "pattern";
    case Evidence::kCommand: return "command";
    case Evidence::kSubcommand: return "subcommand";
    case Evidence::kParen: return "subexpression";
    default: return "argument";
  }
}

}  // namespace bw::detection::shell
