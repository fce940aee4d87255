// Argument shapes for the shell detector. After a word in command position
// the detector reads the arguments and records what each looks like: an
// option, a path, a URL, an address, a redirection, a substitution, a file
// name, a number, a subcommand of the command, or a plain or punctuated
// English word. Whether those shapes make the command an attack is decided
// in shell_detector.cpp, by the command's kind and the position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/detection/shell_detector_commands.h"
#include "engine/detection/shell_detector_lexer.h"

namespace bw::detection::shell {

// Shape of one argument.
enum class Evidence : uint8_t {
  kOption,        // -la, --output, -enc
  kPath,          // /etc/passwd, ~/.ssh, ./x, /all
  kWindowsPath,   // C:\boot.ini, \\host\share
  kUrl,
  kAddress,       // 127.0.0.1
  kRedirect,      // > file.php, 2>&1, </etc/passwd, <<<
  kRedirectWeak,  // > word
  kSubstitution,  // $(...) or `...` as an argument
  kExpansion,     // $HOME
  kQuoted,        // 'print "X"x1024'
  kFile,          // config.php, .htaccess, example.com
  kNumber,
  kPattern,       // * or test*
  kCommand,       // a command name (which curl, sudo id)
  kSubcommand,    // net user, reg add
  kParen,         // ( after a cmdlet
  kPlain,         // an English-looking word
  kProse,         // a word punctuated as in a sentence ("well,"), or "and", "the"
  kOther,
};

constexpr int kMaxArgs = 8;
constexpr size_t kArgsRawLimit = 384;  // bytes of arguments read at one command position

// The arguments of one command, as shapes.
struct Args {
  std::array<Evidence, kMaxArgs> ev{};
  std::array<size_t, kMaxArgs> ev_end{};  // end of each argument in the text
  uint8_t quoted = 0;                     // bit i: argument i began with a quote
  int count = 0;
  int prose_at = -1;       // first argument that belongs to prose (a "well," or a third plain word)
  int plain_count = 0;     // plain words among the arguments
  int plain_run = 0;       // plain words in a row, so far
  int word_run = 0;        // plain or prose words in a row, so far
  int word_run_max = 0;
  bool clean_end = false;  // the command ended at a separator, a closer or the end
};

// Reads the arguments from cur up to the end of the simple command, at most
// kMaxArgs of them within kArgsRawLimit bytes, and appends their shapes to
// a. Inside backticks the next backtick closes the command. `cmd` (may be
// null) is the command they belong to, for its subcommands and switches.
void read_args(Cursor& cur, const Command* cmd, bool in_backticks, Args& a);

// The shape of one word as an argument of `cmd`; `raw` is its text as written.
Evidence classify_arg(const Word& w, std::string_view raw, const Command* cmd);

// Appends a shape to a.
void note(Args& a, Evidence e, size_t end);

const char* evidence_name(Evidence e);

bool is_option(std::string_view s);
bool is_number(std::string_view s);
// "well," "early." "note:": a word punctuated as in a sentence.
bool is_prose_word(std::string_view raw);
bool has_upper(std::string_view s);

}  // namespace bw::detection::shell
