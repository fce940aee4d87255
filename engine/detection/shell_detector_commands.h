// The shell detector's knowledge of what attackers run: command names with
// the argument shape each takes, the subcommands of the administration tools,
// the functions of other languages that hand a string to a shell, and which
// absolute paths name an executable or sensitive place. Data only; the
// decisions live in shell_detector.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bw::detection::shell {

// What a command is used for, which decides the argument shape that makes a
// word in command position an attack rather than an English word.
enum class CommandKind : uint8_t {
  kRecon,        // system information: meaningful with no argument at all
  kReader,       // reads, writes or lists files: needs a file or path
  kTiming,       // blind timing: needs a number
  kNetwork,      // downloaders and network tools: need a host, address or URL
  kInterpreter,  // shells and script hosts: need a script, option or pipe
  kAdmin,        // account, service and firewall tools: need a subcommand
  kWriter,       // echo/printf: need a quoted text, expansion or redirect
  kPrefix,       // run the next word as a command (sudo, nohup, timeout, start)
  kLocator,      // which/whereis: need a command name
  kPowerShell,   // cmdlets and aliases
};

enum CommandFlag : uint8_t {
  kWindows = 1 << 0,  // exists on Windows: matched without regard to case
  kBareOk = 1 << 1,   // an attack even with no argument after a separator
};

struct Command {
  std::string_view name;  // lower case
  CommandKind kind;
  uint8_t flags;
};

// The table, sorted by name (a test checks), for find_command and glob matching.
const Command* command_table(size_t* count);

// The command `word` names, after lower-casing Windows names and dropping a
// trailing ".exe"; null if none. Unix-only names match in lower case only.
const Command* find_command(std::string_view word);

// Bit n of by_pair[a][b]: a name, or a Windows name with ".exe", of n bytes
// starts with the letters 'a' + a, 'a' + b. Every name starts with two letters.
struct NameLengths {
  uint32_t by_pair[26][26];
};
extern const NameLengths kNameLengths;
inline constexpr size_t kMaxNameBytes = 24;  // the longest name with ".exe" fits

// False when no command can be named by `word`, any case, with or without
// ".exe": find_command's first test, cheap enough to refuse most words inline.
inline bool may_name_command(std::string_view word) {
  if (word.size() < 2 || word.size() > kMaxNameBytes) return false;
  // c | 0x20 is a lower-case letter only when c is a letter.
  const unsigned first = static_cast<unsigned>(static_cast<unsigned char>(word[0]) | 0x20u) - 'a';
  const unsigned second = static_cast<unsigned>(static_cast<unsigned char>(word[1]) | 0x20u) - 'a';
  return first < 26 && second < 26 && ((kNameLengths.by_pair[first][second] >> word.size()) & 1u);
}

// True when `word` is a subcommand or object that makes `command` an attack
// on its own ("net user", "reg add", "New-Object Net.WebClient", "ps aux").
bool is_subcommand(const Command& command, std::string_view word);

// True when `name` (any case) is a function of another language that passes
// its string argument to a shell (system, exec, popen, ...).
bool is_shell_call(std::string_view name);

// Where a path in command position or as an argument points.
enum class PathKind : uint8_t {
  kNone,
  kUnixExecutable,  // /bin/..., /usr/bin/..., /tmp/..., or a glob matching one
  kUnixSensitive,   // /etc/..., /dev/tcp/..., /proc/self/..., /var/log/...
  kWindowsSystem,   // C:\Windows\..., an executable file, \\host\share
};

// Classifies a command-position word that looks like a path. `text` is the
// word after quote removal, with glob characters encoded (see the lexer);
// `windows` when it was read as a Windows path. `*basename` receives the
// command the path runs, if the table knows it.
PathKind classify_path(std::string_view text, bool windows, const Command** basename);

}  // namespace bw::detection::shell
