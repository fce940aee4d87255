// Command names, subcommands, shell-running functions and path places for
// the shell detector. The names are what attackers run once they can inject:
// system-information commands for a first probe, file readers for secrets,
// sleep and ping for blind timing, downloaders and network tools for a
// second stage or a reverse shell, interpreters and script hosts, account,
// service and firewall tools, and the prefixes that run another command.
// Only real command names: a word that is no command cannot be run.
#include "engine/detection/shell_detector_commands.h"

#include <algorithm>
#include <cstddef>

#include "engine/detection/shell_detector_lexer.h"

namespace bw::detection::shell {
namespace {

// Each entry gives the name in lower case, its kind and its flags. Entry order matters only to
// resolve_glob, which tries names in table order; look_up goes through kIndex. kWindows lets
// look_up accept the name with a ".exe" suffix or capitals, and adds the ".exe" length in
// build_name_lengths, which rejects at compile time any name that does not start with two
// lower-case letters or is too long for the lookup.
constexpr Command kCommands[] = {
    {"add-mppreference", CommandKind::kPowerShell, kWindows},
    {"adduser", CommandKind::kAdmin, 0},
    {"arp", CommandKind::kRecon, kWindows},
    {"ash", CommandKind::kInterpreter, 0},
    {"attrib", CommandKind::kReader, kWindows},
    {"awk", CommandKind::kReader, 0},
    {"base32", CommandKind::kReader, 0},
    {"base64", CommandKind::kReader, 0},
    {"bash", CommandKind::kInterpreter, 0},
    {"bcdedit", CommandKind::kAdmin, kWindows},
    {"bitsadmin", CommandKind::kNetwork, kWindows},
    {"busybox", CommandKind::kPrefix, 0},
    {"call", CommandKind::kPrefix, kWindows},
    {"cat", CommandKind::kReader, 0},
    {"certutil", CommandKind::kNetwork, kWindows},
    {"chattr", CommandKind::kAdmin, 0},
    {"chmod", CommandKind::kAdmin, 0},
    {"chown", CommandKind::kAdmin, 0},
    {"chpasswd", CommandKind::kAdmin, 0},
    {"cmd", CommandKind::kInterpreter, kWindows},
    {"cmdkey", CommandKind::kAdmin, kWindows},
    {"copy", CommandKind::kReader, kWindows},
    {"cp", CommandKind::kReader, 0},
    {"crontab", CommandKind::kAdmin, 0},
    {"cscript", CommandKind::kInterpreter, kWindows},
    {"csh", CommandKind::kInterpreter, 0},
    {"curl", CommandKind::kNetwork, kWindows},
    {"dash", CommandKind::kInterpreter, 0},
    {"dd", CommandKind::kReader, 0},
    {"del", CommandKind::kReader, kWindows},
    {"df", CommandKind::kReader, 0},
    {"dig", CommandKind::kNetwork, 0},
    {"dir", CommandKind::kRecon, kWindows | kBareOk},
    {"doas", CommandKind::kPrefix, 0},
    {"du", CommandKind::kReader, 0},
    {"echo", CommandKind::kWriter, kWindows},
    {"egrep", CommandKind::kReader, 0},
    {"env", CommandKind::kPrefix, 0},
    {"eval", CommandKind::kPrefix, 0},
    {"exec", CommandKind::kPrefix, 0},
    {"fgrep", CommandKind::kReader, 0},
    {"find", CommandKind::kReader, kWindows},
    {"findstr", CommandKind::kReader, kWindows},
    {"ftp", CommandKind::kNetwork, kWindows},
    {"gawk", CommandKind::kReader, 0},
    {"gcc", CommandKind::kInterpreter, 0},
    {"get-childitem", CommandKind::kPowerShell, kWindows},
    {"get-content", CommandKind::kPowerShell, kWindows},
    {"get-wmiobject", CommandKind::kPowerShell, kWindows},
    {"getmac", CommandKind::kRecon, kWindows | kBareOk},
    {"grep", CommandKind::kReader, 0},
    {"head", CommandKind::kReader, 0},
    {"hexdump", CommandKind::kReader, 0},
    {"host", CommandKind::kNetwork, 0},
    {"hostname", CommandKind::kRecon, kWindows | kBareOk},
    {"icacls", CommandKind::kReader, kWindows},
    {"id", CommandKind::kRecon, kBareOk},
    {"iex", CommandKind::kPowerShell, kWindows},
    {"ifconfig", CommandKind::kRecon, kBareOk},
    {"invoke-command", CommandKind::kPowerShell, kWindows},
    {"invoke-expression", CommandKind::kPowerShell, kWindows},
    {"invoke-restmethod", CommandKind::kPowerShell, kWindows},
    {"invoke-webrequest", CommandKind::kPowerShell, kWindows},
    {"invoke-wmimethod", CommandKind::kPowerShell, kWindows},
    {"ip", CommandKind::kRecon, 0},
    {"ipconfig", CommandKind::kRecon, kWindows | kBareOk},
    {"iptables", CommandKind::kAdmin, 0},
    {"irb", CommandKind::kInterpreter, 0},
    {"irm", CommandKind::kPowerShell, kWindows},
    {"iwr", CommandKind::kPowerShell, kWindows},
    {"kill", CommandKind::kAdmin, 0},
    {"killall", CommandKind::kAdmin, 0},
    {"klist", CommandKind::kRecon, kWindows | kBareOk},
    {"ksh", CommandKind::kInterpreter, 0},
    {"less", CommandKind::kReader, 0},
    {"ln", CommandKind::kReader, 0},
    {"locate", CommandKind::kReader, 0},
    {"ls", CommandKind::kRecon, kBareOk},
    {"lsb_release", CommandKind::kRecon, kBareOk},
    {"lscpu", CommandKind::kRecon, kBareOk},
    {"lsmod", CommandKind::kRecon, kBareOk},
    {"lsof", CommandKind::kRecon, kBareOk},
    {"lua", CommandKind::kInterpreter, kWindows},
    {"mkdir", CommandKind::kReader, kWindows},
    {"mkfifo", CommandKind::kAdmin, 0},
    {"mknod", CommandKind::kAdmin, 0},
    {"more", CommandKind::kReader, kWindows},
    {"mount", CommandKind::kAdmin, 0},
    {"mshta", CommandKind::kInterpreter, kWindows},
    {"msiexec", CommandKind::kInterpreter, kWindows},
    {"mv", CommandKind::kReader, 0},
    {"nano", CommandKind::kReader, 0},
    {"nc", CommandKind::kNetwork, 0},
    {"ncat", CommandKind::kNetwork, kWindows},
    {"net", CommandKind::kAdmin, kWindows},
    {"net1", CommandKind::kAdmin, kWindows},
    {"netcat", CommandKind::kNetwork, 0},
    {"netsh", CommandKind::kAdmin, kWindows},
    {"netstat", CommandKind::kRecon, kWindows | kBareOk},
    {"new-object", CommandKind::kPowerShell, kWindows},
    {"nice", CommandKind::kPrefix, 0},
    {"nl", CommandKind::kReader, 0},
    {"nltest", CommandKind::kRecon, kWindows},
    {"nmap", CommandKind::kNetwork, kWindows},
    {"node", CommandKind::kInterpreter, kWindows},
    {"nodejs", CommandKind::kInterpreter, 0},
    {"nohup", CommandKind::kPrefix, 0},
    {"nslookup", CommandKind::kNetwork, kWindows},
    {"od", CommandKind::kReader, 0},
    {"openssl", CommandKind::kNetwork, kWindows},
    {"osascript", CommandKind::kInterpreter, 0},
    {"passwd", CommandKind::kAdmin, 0},
    {"perl", CommandKind::kInterpreter, kWindows},
    {"php", CommandKind::kInterpreter, kWindows},
    {"ping", CommandKind::kNetwork, kWindows},
    {"pkill", CommandKind::kAdmin, 0},
    {"powershell", CommandKind::kInterpreter, kWindows},
    {"printenv", CommandKind::kRecon, kBareOk},
    {"printf", CommandKind::kWriter, 0},
    {"ps", CommandKind::kRecon, kBareOk},
    {"pwd", CommandKind::kRecon, kBareOk},
    {"pwsh", CommandKind::kInterpreter, kWindows},
    {"python", CommandKind::kInterpreter, kWindows},
    {"python2", CommandKind::kInterpreter, kWindows},
    {"python3", CommandKind::kInterpreter, kWindows},
    {"quser", CommandKind::kRecon, kWindows | kBareOk},
    {"qwinsta", CommandKind::kRecon, kWindows | kBareOk},
    {"readlink", CommandKind::kReader, 0},
    {"reg", CommandKind::kAdmin, kWindows},
    {"regsvr32", CommandKind::kInterpreter, kWindows},
    {"rev", CommandKind::kReader, 0},
    {"rm", CommandKind::kReader, 0},
    {"rmdir", CommandKind::kReader, kWindows},
    {"route", CommandKind::kRecon, kWindows},
    {"rsync", CommandKind::kNetwork, 0},
    {"ruby", CommandKind::kInterpreter, kWindows},
    {"runas", CommandKind::kAdmin, kWindows},
    {"rundll32", CommandKind::kInterpreter, kWindows},
    {"sc", CommandKind::kAdmin, kWindows},
    {"schtasks", CommandKind::kAdmin, kWindows},
    {"scp", CommandKind::kNetwork, kWindows},
    {"sed", CommandKind::kReader, 0},
    {"service", CommandKind::kAdmin, 0},
    {"set-executionpolicy", CommandKind::kPowerShell, kWindows},
    {"set-mppreference", CommandKind::kPowerShell, kWindows},
    {"setsid", CommandKind::kPrefix, 0},
    {"sftp", CommandKind::kNetwork, kWindows},
    {"sh", CommandKind::kInterpreter, 0},
    {"shutdown", CommandKind::kAdmin, kWindows},
    {"sleep", CommandKind::kTiming, 0},
    {"socat", CommandKind::kNetwork, 0},
    {"ss", CommandKind::kRecon, 0},
    {"ssh", CommandKind::kNetwork, kWindows},
    {"start", CommandKind::kPrefix, kWindows},
    {"start-bitstransfer", CommandKind::kPowerShell, kWindows},
    {"start-process", CommandKind::kPowerShell, kWindows},
    {"stat", CommandKind::kReader, 0},
    {"strings", CommandKind::kReader, 0},
    {"su", CommandKind::kAdmin, 0},
    {"sudo", CommandKind::kPrefix, 0},
    {"systemctl", CommandKind::kAdmin, 0},
    {"systeminfo", CommandKind::kRecon, kWindows | kBareOk},
    {"tac", CommandKind::kReader, 0},
    {"tail", CommandKind::kReader, 0},
    {"tar", CommandKind::kReader, kWindows},
    {"taskkill", CommandKind::kAdmin, kWindows},
    {"tasklist", CommandKind::kRecon, kWindows | kBareOk},
    {"tclsh", CommandKind::kInterpreter, 0},
    {"tcsh", CommandKind::kInterpreter, 0},
    {"tee", CommandKind::kReader, 0},
    {"telnet", CommandKind::kNetwork, kWindows},
    {"tftp", CommandKind::kNetwork, kWindows},
    {"timeout", CommandKind::kPrefix, kWindows},
    {"touch", CommandKind::kReader, 0},
    {"traceroute", CommandKind::kNetwork, 0},
    {"tracert", CommandKind::kNetwork, kWindows},
    {"type", CommandKind::kReader, kWindows},
    {"uname", CommandKind::kRecon, kBareOk},
    {"unzip", CommandKind::kReader, 0},
    {"uptime", CommandKind::kRecon, kBareOk},
    {"useradd", CommandKind::kAdmin, 0},
    {"userdel", CommandKind::kAdmin, 0},
    {"usermod", CommandKind::kAdmin, 0},
    {"usleep", CommandKind::kTiming, 0},
    {"ver", CommandKind::kRecon, kWindows | kBareOk},
    {"vi", CommandKind::kReader, 0},
    {"vim", CommandKind::kReader, 0},
    {"vssadmin", CommandKind::kAdmin, kWindows},
    {"wevtutil", CommandKind::kAdmin, kWindows},
    {"wget", CommandKind::kNetwork, 0},
    {"where", CommandKind::kLocator, kWindows},
    {"whereis", CommandKind::kLocator, 0},
    {"which", CommandKind::kLocator, 0},
    {"whoami", CommandKind::kRecon, kWindows | kBareOk},
    {"whois", CommandKind::kNetwork, kWindows},
    {"wmic", CommandKind::kAdmin, kWindows},
    {"wscript", CommandKind::kInterpreter, kWindows},
    {"xargs", CommandKind::kPrefix, 0},
    {"xterm", CommandKind::kInterpreter, 0},
    {"xxd", CommandKind::kReader, 0},
    {"zcat", CommandKind::kReader, 0},
    {"zip", CommandKind::kReader, 0},
    {"zsh", CommandKind::kInterpreter, 0},
};

// word is compared with equals_lower, which lowers only the input, so it must be stored in lower
// case; command must equal a Command name exactly.
struct Subcommand {
  std::string_view command;
  std::string_view word;  // lower case
};

// Subcommands that turn an administration tool into an attack on their own.
constexpr Subcommand kSubcommands[] = {
    {"net", "user"},        {"net", "users"},          {"net", "localgroup"},    {"net", "group"},
    {"net", "view"},        {"net", "share"},          {"net", "use"},           {"net", "session"},
    {"net", "accounts"},    {"net", "start"},          {"net", "stop"},          {"net1", "user"},
    {"net1", "localgroup"}, {"netsh", "firewall"},     {"netsh", "advfirewall"}, {"netsh", "interface"},
    {"netsh", "wlan"},      {"netsh", "portproxy"},    {"netsh", "winhttp"},     {"reg", "add"},
    {"reg", "query"},       {"reg", "delete"},         {"reg", "save"},          {"reg", "export"},
    {"reg", "import"},      {"reg", "load"},           {"sc", "create"},         {"sc", "config"},
    {"sc", "query"},        {"sc", "queryex"},         {"sc", "qc"},             {"sc", "start"},
    {"sc", "stop"},         {"sc", "delete"},          {"wmic", "process"},      {"wmic", "os"},
    {"wmic", "useraccount"}, {"wmic", "shadowcopy"},   {"wmic", "service"},      {"wmic", "computersystem"},
    {"wmic", "nicconfig"},  {"wmic", "startup"},       {"wmic", "product"},      {"wmic", "qfe"},
    {"vssadmin", "delete"}, {"vssadmin", "list"},      {"vssadmin", "create"},   {"wevtutil", "cl"},
    {"wevtutil", "qe"},     {"wevtutil", "el"},        {"systemctl", "start"},   {"systemctl", "stop"},
    {"systemctl", "enable"}, {"systemctl", "disable"}, {"crontab", "-l"},        {"ip", "a"},
    {"ip", "addr"},         {"ip", "address"},         {"ip", "route"},          {"ip", "link"},
    {"ip", "neigh"},        {"ps", "aux"},             {"ps", "auxf"},           {"ps", "axu"},
    {"ps", "ax"},           {"new-object", "net.webclient"}, {"new-object", "system.net.webclient"},
    {"new-object", "net.sockets.tcpclient"}, {"new-object", "system.net.sockets.tcpclient"},
    {"new-object", "io.memorystream"}, {"new-object", "system.io.memorystream"},
};

// Functions of PHP, Python, Perl, Ruby, Node.js and Java that run their
// string argument through a shell.
constexpr std::string_view kShellCalls[] = {
    "check_call", "check_output", "eval",        "exec",  "execfile",        "execfilesync",
    "execsync",   "getoutput",    "getstatusoutput", "passthru", "pcntl_exec", "popen",
    "proc_open",  "shell_exec",   "spawn",       "spawnsync", "system",
};

// Directories whose files an attacker runs: the system binaries, and the
// world-writable places a dropped second stage lives in.
constexpr std::string_view kExecutableDirs[] = {
    "/bin/", "/sbin/", "/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/",
    "/usr/libexec/", "/tmp/", "/var/tmp/", "/dev/shm/",
};
// The dirs a glob in command position is tried against (the first six).
constexpr size_t kBinaryDirCount = 6;

// classify_path requires a path to extend past the prefix, so "/etc/" itself is not sensitive.
constexpr std::string_view kSensitivePrefixes[] = {
    "/etc/", "/dev/tcp/", "/dev/udp/", "/proc/self/", "/var/log/", "/var/run/secrets/",
};

// Matched as suffixes of the lower-cased, slash-converted path in classify_windows_path.
constexpr std::string_view kWindowsExecutableExtensions[] = {
    ".exe", ".com", ".bat", ".cmd", ".ps1", ".vbs", ".vbe", ".jse", ".wsf", ".wsh", ".hta", ".scr",
    ".msi", ".dll", ".cpl",
};


// ASCII capitals only; look_up uses it to refuse a non-Windows name written with any capital.
bool has_upper(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Only s is lowered, so lower_word must already be lower case: "NET" equals "net", but "net" never
// equals "Net".
bool equals_lower(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (lower(s[i]) != lower_word[i]) return false;
  return true;
}

// Both check sizes first, so a short s gives false instead of a substr past its end.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Matches a bracket set starting after '[' at p[i]; sets *next to the index
// after ']'. A set without ']' matches nothing.
bool match_set(std::string_view p, size_t i, char c, size_t* next) {
  // p[i] is the first byte of the set body. A ']' right after the opener, or after a negation
  // mark, is a member and not the close, since the break needs j > i. A '-' between two bytes
  // forms a range unless the third is ']': in "a-c]" the byte 'b' hits and *next lands past ']';
  // in "a-]" the '-' is a literal member. Without a ']' *next is left untouched.
  bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negate) ++i;
  bool hit = false;
  size_t j = i;
  for (; j < p.size(); ++j) {
    if (p[j] == ']' && j > i) break;
    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      if (c >= p[j] && c <= p[j + 2]) hit = true;
      j += 2;
    } else if (p[j] == c) {
      hit = true;
    }
  }
  if (j >= p.size()) return false;
  *next = j + 1;
  return hit != negate;
}

// Glob match of a lexer-encoded pattern against a plain path; '*' and '?' do
// not cross '/', as in the shell's pathname expansion.
bool glob_match(std::string_view p, std::string_view s) {
  // Single-star backtracking: star_p remembers the last '*' and star_s the first byte it has not
  // yet absorbed. On a mismatch the star absorbs one more byte and matching resumes after it,
  // never across '/'. For "/bin/c*t" against "/bin/cat", 't' first fails on 'a', the star takes
  // 'a', and 't' then matches; against "/bin/c/t" the star cannot take '/' and the match fails.
  size_t pi = 0, si = 0;
  size_t star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      const char pc = p[pi];
      if (pc == kGlobAny) {
        star_p = pi++;
        star_s = si;
        continue;
      }
      size_t next = pi + 1;
      bool ok = false;
      if (pc == kGlobOne) ok = s[si] != '/';
      else if (pc == kGlobSet) ok = s[si] != '/' && match_set(p, pi + 1, s[si], &next);
      else ok = pc == s[si];
      if (ok) {
        pi = next;
        ++si;
        continue;
      }
    }
    if (star_p != std::string_view::npos && s[star_s] != '/') {
      pi = star_p + 1;
      si = ++star_s;
      continue;
    }
    return false;
  }
  while (pi < p.size() && p[pi] == kGlobAny) ++pi;
  // Once trailing stars are skipped the pattern must be used up; any other leftover pattern byte
  // fails.
  return pi == p.size();
}

// Tests for the three glob bytes the lexer encodes, the same bytes glob_match and resolve_glob
// treat as special.
bool has_glob(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return c == kGlobAny || c == kGlobOne || c == kGlobSet; });
}

// Collapses "//" and "/./" and resolves "..", so that /usr//bin/./id and
// /tmp/../bin/cat name the files they open. Globs are kept as written.
std::string_view canonical_path(std::string_view in, char* buf, size_t cap) {
  // Each kept component is written after a '/', so the result is rooted. Empty and "." components
  // vanish; ".." deletes back to the previous '/', and at the root it stays there:
  // "/tmp/../bin/cat" gives "/bin/cat" and "/../etc/passwd" gives "/etc/passwd".
  size_t len = 0;
  size_t i = 0;
  while (i < in.size()) {
    while (i < in.size() && in[i] == '/') ++i;
    size_t j = i;
    while (j < in.size() && in[j] != '/') ++j;
    std::string_view part = in.substr(i, j - i);
    const bool trailing = j >= in.size() && j > i;
    if (part == "." || part.empty()) {
      // nothing
    } else if (part == "..") {
      while (len > 0 && buf[len - 1] != '/') --len;
      if (len > 0) --len;
    } else {
      // Output that would exceed cap returns an empty view, which classify_path reads as no path.
      if (len + 1 + part.size() > cap) return {};
      buf[len++] = '/';
      for (char c : part) buf[len++] = c;
    }
    i = j;
    if (trailing) break;
  }
  // A trailing slash survives when there is room, so "/etc/" keeps naming the directory.
  if (!in.empty() && in.back() == '/' && len + 1 <= cap) buf[len++] = '/';
  // Input that resolves to nothing, such as "/" or "/..", becomes "/".
  if (len == 0 && !in.empty() && len < cap) buf[len++] = '/';
  return {buf, len};
}

// Without sep the whole path is the name; a path ending in sep gives an empty name.
std::string_view basename_of(std::string_view path, char sep) {
  const size_t slash = path.rfind(sep);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A glob in command position runs the first file it matches: try it against
// the system binary directories and the command table. The bytes before the
// first glob character match only themselves, so a directory or name that
// disagrees with them is passed over (/cart.html?step=2 tries no name at all).
const Command* resolve_glob(std::string_view pattern) {
  // literal is the prefix before the first glob byte; only the first kBinaryDirCount directories
  // are tried.
  size_t literal_end = 0;
  while (literal_end < pattern.size() && pattern[literal_end] != kGlobAny && pattern[literal_end] != kGlobOne &&
         pattern[literal_end] != kGlobSet)
    ++literal_end;
  const std::string_view literal = pattern.substr(0, literal_end);
  char candidate[64];
  for (size_t d = 0; d < kBinaryDirCount; ++d) {
    const std::string_view dir = kExecutableDirs[d];
    const size_t common = std::min(literal.size(), dir.size());
    // The directory and the literal must agree over their shared length, and the rest of the
    // literal must begin the command name. For "/bin/c?t" the literal "/bin/c" keeps "/bin/" but
    // not "/usr/bin/", only names starting with "c" are tried, and "/bin/cat" is the first
    // candidate that matches.
    if (literal.substr(0, common) != dir.substr(0, common)) continue;
    const std::string_view name_start = literal.substr(common);
    for (const Command& c : kCommands) {
      if (!starts_with(c.name, name_start)) continue;
      // A candidate that would overflow the 64-byte buffer is skipped.
      if (dir.size() + c.name.size() > sizeof candidate) continue;
      std::copy(dir.begin(), dir.end(), candidate);
      std::copy(c.name.begin(), c.name.end(), candidate + dir.size());
      // The first match wins, in directory order and then table order.
      if (glob_match(pattern, std::string_view(candidate, dir.size() + c.name.size()))) return &c;
    }
  }
  return nullptr;
}

PathKind classify_windows_path(std::string_view text, const Command** basename) {
  char buf[kWordCap];
  size_t len = 0;
  for (char c : text) {
    if (len == sizeof buf) break;
    // Each byte is lowered and backslashes become slashes; the copy stops silently at kWordCap
    // bytes.
    c = c == '\\' ? '/' : lower(c);
    if (c == '/' && len > 0 && buf[len - 1] == '/' && len > 1) continue;  // keep a leading "//"
    buf[len++] = c;
  }
  const std::string_view path(buf, len);
  std::string_view name = basename_of(path, '/');
  const size_t dot = name.rfind('.');
  // The basename without its last extension is looked up, and only a kWindows command is reported:
  // "C:\Windows\System32\cmd.exe" yields cmd. It is reported even when the kind below comes out
  // kNone.
  if (const Command* c = find_command(dot == std::string_view::npos ? name : name.substr(0, dot)))
    if (c->flags & kWindows) *basename = c;
  // An executable extension, or a Windows system directory anywhere in the path, makes it a system
  // path.
  for (std::string_view ext : kWindowsExecutableExtensions)
    if (ends_with(path, ext)) return PathKind::kWindowsSystem;
  if (path.find("/windows/") != std::string_view::npos || path.find("/winnt/") != std::string_view::npos ||
      path.find("/system32/") != std::string_view::npos)
    return PathKind::kWindowsSystem;
  // \\host\share\tool: a remote binary, unless it names a document.
  if (starts_with(path, "//") && name.find('.') == std::string_view::npos &&
      path.find('/', 2) != std::string_view::npos)
    return PathKind::kWindowsSystem;
  // A document on a share such as "\\host\share\a.txt", a bare "\\host" and every other path end
  // here.
  return PathKind::kNone;
}

constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

// Open-addressing index over the table, built at compile time: a lookup is
// one hash and usually one comparison, as it runs at every command position.
constexpr size_t kIndexSize = 1024;  // a power of two, over four times the table

// A 32-bit xor-multiply string hash, constexpr so build_index can run at compile time; look_up
// hashes its key the same way to reach the same slot.
constexpr uint32_t name_hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Each slot holds an index into kCommands, or -1 when empty; int16_t suffices because the table is
// far smaller than its range.
struct CommandIndex {
  int16_t slot[kIndexSize];
};

// Linear probing: a colliding name moves to the next slot, wrapping with the mask, which works
// because kIndexSize is a power of two. The table has fewer entries than slots, so a free slot
// always exists and the build ends.
constexpr CommandIndex build_index() {
  CommandIndex index{};
  for (size_t i = 0; i < kIndexSize; ++i) index.slot[i] = -1;
  for (size_t c = 0; c < kCommandCount; ++c) {
    size_t i = name_hash(kCommands[c].name) & (kIndexSize - 1);
    while (index.slot[i] >= 0) i = (i + 1) & (kIndexSize - 1);
    index.slot[i] = static_cast<int16_t>(c);
  }
  return index;
}

// Built by constant evaluation, so no index work happens when the program runs.
constexpr CommandIndex kIndex = build_index();

// For each pair of first two letters, bit n is set when some name has n bytes, and for a kWindows
// name also bit n + 4 for its ".exe" form: "id" sets bit 2 under 'i','d'; "ping" sets bits 4 and 8
// under 'p','i'.
constexpr NameLengths build_name_lengths() {
  NameLengths lengths{};
  for (const Command& c : kCommands) {
    // A throw during constant evaluation stops compilation, so a table entry that breaks these
    // rules cannot be built.
    if (c.name.size() < 2 || c.name[0] < 'a' || c.name[0] > 'z' || c.name[1] < 'a' || c.name[1] > 'z' ||
        c.name.size() + 4 > kMaxNameBytes)
      throw "may_name_command assumes names of two letters and more, short enough for the lookup";
    uint32_t& bits = lengths.by_pair[c.name[0] - 'a'][c.name[1] - 'a'];
    bits |= 1u << c.name.size();
    if (c.flags & kWindows) bits |= 1u << (c.name.size() + 4);  // cmd.exe
  }
  return lengths;
}

// The index lookup, kept out of line so that the common refusal in
// find_command does not pay for its registers and buffer.
__attribute__((noinline)) const Command* look_up(std::string_view word) {
  char buf[kMaxNameBytes];
  for (size_t i = 0; i < word.size(); ++i) buf[i] = lower(word[i]);
  std::string_view key(buf, word.size());
  const bool exe = ends_with(key, ".exe");
  if (exe) key.remove_suffix(4);
  // Probing runs until an empty slot, mirroring build_index.
  for (size_t i = name_hash(key) & (kIndexSize - 1); kIndex.slot[i] >= 0; i = (i + 1) & (kIndexSize - 1)) {
    const Command& c = kCommands[kIndex.slot[i]];
    if (c.name != key) continue;
    // A name without kWindows is refused when written with ".exe" or any capital: "LS" and
    // "ls.exe" give null, while "PING.EXE" gives ping.
    if (!(c.flags & kWindows) && (exe || has_upper(word))) return nullptr;
    return &c;
  }
  return nullptr;
}

}  // namespace

// Constant-initialized, so the checks in build_name_lengths run when the program is compiled.
constexpr NameLengths kNameLengths = build_name_lengths();

// Hands out the whole table, with its entry count through count.
const Command* command_table(size_t* count) {
  *count = kCommandCount;
  return kCommands;
}

// A word that may_name_command refuses returns null without reaching look_up.
const Command* find_command(std::string_view word) {
  return may_name_command(word) ? look_up(word) : nullptr;
}

// Linear scan; the command name must match exactly and the word in any case, so after net "USER"
// is a subcommand.
bool is_subcommand(const Command& command, std::string_view word) {
  for (const Subcommand& s : kSubcommands)
    if (s.command == command.name && equals_lower(word, s.word)) return true;
  return false;
}

// Case-insensitive, so "Shell_Exec" and "popen" both match.
bool is_shell_call(std::string_view name) {
  for (std::string_view call : kShellCalls)
    if (equals_lower(name, call)) return true;
  return false;
}

PathKind classify_path(std::string_view text, bool windows, const Command** basename) {
  *basename = nullptr;
  // basename was reset first, so it stays null unless a branch finds a command.
  if (windows) return classify_windows_path(text, basename);
  // A word with no slash is no path on Unix.
  if (text.find('/') == std::string_view::npos) return PathKind::kNone;
  if (text[0] != '/') {
    // usr/bin/id or ./bin/sh: a relative path into a binary directory.
    const std::string_view dir = text.substr(0, text.rfind('/'));
    const std::string_view last = basename_of(dir, '/');
    // Only a parent directory named bin or sbin counts, and the relative path is not
    // canonicalized: "usr/bin/id" and "./bin/sh" resolve, "bin/x/y" does not.
    if (last != "bin" && last != "sbin") return PathKind::kNone;
    *basename = find_command(basename_of(text, '/'));
    return *basename ? PathKind::kUnixExecutable : PathKind::kNone;
  }
  char buf[kWordCap + 2];
  // Absolute paths are canonicalized first, so "/usr/bin/../../etc/passwd" is judged as
  // "/etc/passwd"; a path too long for buf gives kNone.
  const std::string_view path = canonical_path(text, buf, sizeof buf);
  if (path.empty()) return PathKind::kNone;
  if (has_glob(path)) {
    *basename = resolve_glob(path);
    return *basename ? PathKind::kUnixExecutable : PathKind::kNone;
  }
  // Any file under an executable directory counts, even one whose name is no command, in which
  // case basename stays null: "/tmp/x" is kUnixExecutable. The directory alone, such as "/tmp/",
  // does not match and falls through.
  for (std::string_view dir : kExecutableDirs) {
    if (starts_with(path, dir) && path.size() > dir.size()) {
      *basename = find_command(basename_of(path, '/'));
      return PathKind::kUnixExecutable;
    }
  }
  // Sensitive prefixes are tried only after the executable directories.
  for (std::string_view prefix : kSensitivePrefixes)
    if (starts_with(path, prefix) && path.size() > prefix.size()) return PathKind::kUnixSensitive;
  return PathKind::kNone;
}

}  // namespace bw::detection::shell
