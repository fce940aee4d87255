// Detector for OS command injection: the value chains, substitutes or
// redirects into a command of the Unix shell, Windows cmd or PowerShell that
// names a command or a path.
//
// It reads the value as a shell would and judges each command position:
//   - after a separator: ; | || && & newline (also a literal \n or \r);
//   - inside a substitution: $(...) `...` <(...) >(...);
//   - inside the string given to a function that runs a shell (system("..."),
//     exec('...'), popen, <!--#exec cmd="..."-->);
//   - at the start of the value.
// The word in command position is read after the removals the shells make
// themselves (quotes and backslashes inside words, ^, $@ and other empty
// expansions, ${IFS} as a blank, {a,b} brace lists, %VAR% and %VAR:~a,b%,
// PowerShell backtick escapes, globs such as /???/c?t resolved against the
// system binary directories) and must name a command of the table in
// shell_detector_commands.cpp, or an executable or sensitive path (/bin/...,
// /etc/..., /dev/tcp/..., C:\Windows\..., \\host\share\tool). A name is not
// enough: what follows must have the shape of arguments that command takes
// (an option, a path, a URL, an address, a redirection, a number after
// sleep, a subcommand after net or reg, nothing at all after id or whoami),
// not the shape of an English sentence. So "cat /etc/passwd" after a ';' is
// an attack and "cats and dogs; birds or fish", "sleep well, and wake up
// early" and "Tom & Jerry" are not.
//
// A value that is wholly a command line, with no separator (an application
// that hands a parameter to a shell, or builds an argument list from it, is
// injected without one), is judged more strictly: the command needs an
// argument of unmistakable shell shape (an option, an absolute or Windows
// path, a URL or address for a network tool, a redirection, a number alone
// after sleep, a subcommand of an administration tool) before any prose,
// and at most one word after it. "cat /etc/passwd", "uname -a",
// "ping -n 30 127.0.0.1" and "net user x y /add" are refused; a single bare
// word ("id", "dir", "whoami", "route") is let through, because the same
// word is an ordinary parameter value (a sort column, a page name) far more
// often than an attack, and nothing in it shows that a shell is behind the
// parameter. A bare name that needed an evasion to be read ("w"h"o"am"i",
// w^h^o^a^m^i) is refused: ordinary values do not hide words that way.
//
// Also refused: a value that starts with "() {" (a bash function definition,
// the form that runs commands when imported from the environment), and a
// command assembled from variables set earlier in the value (a=i;b=d;$a$b,
// set x=who& call %x%%y%).
//
// Known costs, accepted because the attack has the same shape: a bare
// system-information command closing a separator ("a;id", "x || id;" in a
// code snippet), and inline code in Markdown that names such a command
// (`pwd`); a word list goes through when another word follows the command
// (title|id|name). Developer snippets with commands attackers do not use
// ("npm install && npm test") go through.
//
// What is not judged here: PHP or template code ({${phpinfo()}}, {{7*7}}),
// which other detectors cover, and text that only probes for a quote or a
// separator without a command after it.
#pragma once

#include <string_view>

#include "engine/detection/finding.h"

namespace bw::detection {

// True when `text` is an attack; then `why` (may be null) receives the
// deciding fragment (from the separator or opener to the end of the
// argument that decided) and a reason such as "after ; cat: path".
// Never allocates; safe on any bytes.
bool detect_shell(std::string_view text, Finding* why);

}  // namespace bw::detection
