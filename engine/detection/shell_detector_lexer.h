// Word reader for the shell detector. It reads one word of a command line the
// way the shells leave it after their own quote and escape removal, so that
// c'a't, c\at, "w"h"o"am"i", w^h^o^a^m^i, c$@at, $'\x63at' and %COMSPEC%
// reach the command table as the names they run, and ${IFS} ends a word as a
// blank does. It reads the POSIX shell, cmd.exe and PowerShell at once (an
// attacker's value is read for whichever shell sits behind the application):
// ^ and %VAR% are removed or expanded in every word, a backtick is a command
// substitution unless the caller asks for the PowerShell reading, where it
// escapes the next character.
//
// A word is read into a fixed buffer: no allocation, and at most
// kWordRawLimit bytes of text per word so that the work spent at one command
// position is bounded whatever follows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bw::detection::shell {

// Character classes shared by the shell detector's files (ASCII only: the
// shells' own syntax is ASCII).
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
inline bool is_name_char(char c) { return is_alnum(c) || c == '_'; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Bytes that end a word outside quotes.
inline bool ends_word(char c) {
  return is_blank(c) || c == ';' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')' || c == '\n' ||
         c == '\r';
}

// Bytes a word of letters, digits and punctuation can hold without the shell
// changing it: a run of them ending where a word ends is read as it stands.
constexpr std::array<bool, 256> make_plain_bytes() {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned char c : {'_', '-', '.', ',', '/', '+', '@', '!', '~'}) t[c] = true;
  return t;
}
inline constexpr std::array<bool, 256> kPlainBytes = make_plain_bytes();

inline constexpr size_t kWordCap = 96;         // bytes of a word kept after quote removal
inline constexpr size_t kWordRawLimit = 192;   // bytes of text read for one word

// Unquoted glob characters are stored as these bytes, so that a glob never
// matches a command name by accident and a quoted '?' stays a plain '?'.
inline constexpr char kGlobAny = '\x01';  // *
inline constexpr char kGlobOne = '\x02';  // ?
inline constexpr char kGlobSet = '\x03';  // [

enum WordFlag : uint16_t {
  kQuoted = 1 << 0,       // part of the word was quoted
  kExpanded = 1 << 1,     // held a parameter, variable or arithmetic expansion
  kGlob = 1 << 2,         // unquoted * ? [
  kCut = 1 << 3,          // longer than kWordCap or kWordRawLimit: not read to its end
  kUnclosed = 1 << 4,     // a quote ran to the end of the text
  kAssignment = 1 << 5,   // NAME=value
  kWindowsPath = 1 << 6,  // read with its backslashes kept (C:\, \\host\, %SystemRoot%\)
  kEvasion = 1 << 7,      // a quote, escape or empty expansion sat between letters
  kSplit = 1 << 8,        // ended at a blank that an expansion produced (${IFS})
};

enum class Dialect : uint8_t {
  kPosix,       // POSIX shell and cmd.exe
  kPowerShell,  // backtick escapes the next character
};

struct Word {
  size_t begin = 0;  // raw range in the text
  size_t end = 0;
  uint16_t flags = 0;
  uint8_t len = 0;
  char text[kWordCap];
  std::string_view view() const { return {text, len}; }
};

// What starts at a position.
enum class Lexeme : uint8_t {
  kEnd,           // end of the text being read
  kWord,
  kSeparator,     // ; ;; & && || newline, a literal \n or \r
  kPipe,          // | |&
  kSubstitution,  // $( ` \` <( >(
  kOpenParen,     // (
  kClose,         // )
  kRedirect,      // [n]< > >> << <<< <> >& <& >| &> &>>
  kComment,       // # at the start of a word
};

struct Cursor {
  std::string_view text;  // ends where reading must stop (a quote's end, say)
  size_t pos = 0;
  Dialect dialect = Dialect::kPosix;
};

// Skips blanks, line continuations and ${IFS}-style expansions.
void skip_blanks(Cursor& c);

Lexeme peek(const Cursor& c);

// Length of the separator or substitution opener at c.pos (peek() said so).
size_t operator_length(const Cursor& c);

// Reads the word at c.pos (peek() == kWord) into w and moves past it. A word
// longer than `cap` bytes is cut there (kCut) and c stops inside it.
void read_word(Cursor& c, Word& w, size_t cap = kWordCap);

// Moves past the redirection operator at c.pos; true when a target word
// follows (false for a descriptor copy such as 2>&1).
bool skip_redirect_operator(Cursor& c);

// True when the '&' at `amp` joins the fields of a URL query or a form body
// (a=1&b=2) rather than ending a command.
bool is_url_joiner(std::string_view text, size_t amp);

}  // namespace bw::detection::shell
