// What the commands of the legacy configuration share: the line being
// executed, the reader's once-per-file state and the option checks that
// several commands apply alike. Internal to the reader.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "migration/legacy_config/conftypes.h"
#include "migration/legacy_config/velmont_getopt.h"

namespace legacy_conf {

// State that lives for one loadconf.
struct ReaderState {
  int line = 0;
  bool keep_disabled = true;
  bool setopts_seen = false;
  bool webserverplugin_seen = false;
  bool applicationserver_seen = false;
};

// One option of a command: its long name (null for a letter the parser
// accepts but no long name spells), its letter or long-only value, and
// whether it takes an argument.
struct OptionSpec {
  const char* name;
  int val;
  bool takes_argument;
};
constexpr OptionSpec with_argument(const char* name, int val) { return {name, val, true}; }
constexpr OptionSpec switch_option(const char* name, int val) { return {name, val, false}; }

// A command's options, described once; the parser's option string and long
// option table are derived from the list in its order.
class OptionTable {
 public:
  OptionTable(std::initializer_list<OptionSpec> specs);
  const char* shortopts() const { return shortopts_.c_str(); }
  const velmont_option* longopts() const { return longopts_.data(); }
  // The long name of an option, as messages name it; null when it has none.
  const char* name_of(int val) const;

 private:
  std::string shortopts_;
  std::vector<velmont_option> longopts_;
};

// Options that several commands spell the same way.
constexpr OptionSpec kSiteOption = with_argument("site", 's');
constexpr OptionSpec kGroupOption = with_argument("group", 'g');
constexpr OptionSpec kLogLevelOption = with_argument("log_level", 'l');
constexpr OptionSpec kLogToOption = with_argument("log_to", 't');
constexpr OptionSpec kDbNameOption = with_argument("db_name", 'n');
constexpr OptionSpec kFileOption = with_argument("file", 'f');
constexpr OptionSpec kDirectoryOption = with_argument("directory", 'd');
constexpr OptionSpec kExtensionOption = with_argument("extension", 'e');
constexpr OptionSpec kRecursiveOption = switch_option("recursive", 'R');
constexpr OptionSpec kIpOption = with_argument("ip", 'i');
constexpr OptionSpec kPortOption = with_argument("port", 'p');

using SeenOptions = std::bitset<512>;

// One command line being executed.
struct Command {
  conf_t& conf;
  ReaderState& reader;
  bool disabled;  // the line began with "%"
  int argc;
  char** argv;  // argv[0] is the command word; the words are the command's copies
  char message_prefix[32];
  const OptionTable* options = nullptr;  // of the command being read
  SeenOptions seen{};                    // options given so far on the line
};

// Writes a message to standard error when velmont_opterr is on. Every format
// starts with "Line %d" and takes the line number first.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Values of long-only options (beyond every option character).
enum : int { LONG_ONLY_BASE = 256 };

// Restarts the option parser on the command's words with `options`.
void start_options(Command& cmd, const OptionTable& options);
int next_option(Command& cmd);

// Runs the option parser over the line, handing each option and its argument
// to take(option, arg), which returns false to end the command. False when
// the parser or take failed (each reports its own problem).
template <typename Take>
bool read_options(Command& cmd, const OptionTable& options, Take take) {
  start_options(cmd, options);
  for (int option; (option = next_option(cmd)) != -1;) {
    if (option == '?' || option == ':') return false;
    if (!take(option, velmont_optarg)) return false;
  }
  return true;
}

// Each check reports its own message and returns false on failure. Options
// are named by their long names in the command's table.
bool first_time(Command& cmd, int option);
// For two alternatives: neither may have been given before; marks `option`.
bool first_of_pair(Command& cmd, int option, int option_a, int option_b);
bool parse_log_level(Command& cmd, const char* arg, unsigned* level);
bool parse_log_to(const char* arg, unsigned* bits);  // silent
bool parse_port(Command& cmd, const char* arg, const char* option, unsigned* port);
bool parse_ipv4(Command& cmd, const char* arg, const char* option, bool allow_any, uint32_t* ip);
bool require_absolute(Command& cmd, const char* path, const char* what);
bool require_absolute(Command& cmd, const char* path, const char* what_a, const char* what_b);
bool require_given(Command& cmd, int option);
bool require_one_of(Command& cmd, int option_a, int option_b);
// Either -f alone or -i and -p together.
bool require_file_or_address(Command& cmd);
void report_conflicting_arguments(Command& cmd);
void report_unknown_argument(Command& cmd, int option);

// Letters that stand for bits.
struct LetterBit {
  char letter;
  unsigned bit;
};
// ORs together the bits of the letters of `text` into *bits. Returns the
// first letter the table lacks (leaving *bits alone), or '\0'.
template <size_t N>
char letters_to_bits(const char* text, const LetterBit (&table)[N], unsigned* bits) {
  unsigned result = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned bit = 0;
    for (const LetterBit& entry : table) {
      if (entry.letter == *p) bit = entry.bit;
    }
    if (bit == 0) return *p;
    result |= bit;
  }
  *bits = result;
  return '\0';
}

// Adds a record to a sorted array, which then owns it. False, the record left
// with the caller, when the array holds one with the same key.
template <typename T>
bool insert_sorted(ARRAY_PTR& array, std::unique_ptr<T>& record) {
  int index = 0;
  if (SAP_Insert(&array, record.get(), &index) != 1) return false;
  record.release();
  return true;
}

// Digits only, value from `low` to `high`.
bool parse_decimal(const char* text, unsigned long low, unsigned long high, unsigned long* value);
// A number read as decimal with no further checks (a bad one gives 0).
unsigned read_decimal(const char* text);

conf_site_t* find_site(conf_t& conf, const char* name, int* index = nullptr);
conf_group_t* find_group(conf_site_t& site, const char* name, int* index = nullptr);
conf_db_t* find_db(conf_t& conf, const char* name, int* index = nullptr);

// The site and group a rule applies to: a named site must exist, a group
// needs a site and must belong to it.
bool resolve_site_and_group(Command& cmd, const char* site_name, const char* group_name,
                            conf_site_t** site, conf_group_t** group);

// File or directory target shared by fsrulealias, fsaccessrule and dbaccessrule.
struct PathOptions {
  const char* file = nullptr;
  const char* directory = nullptr;
  const char* extension = nullptr;
  bool recursive = false;
};
// Handles -f, -d, -e, -R; returns false after reporting a problem.
bool take_path_option(Command& cmd, int option, const char* arg, PathOptions& path);
// The checks after the last option: one of file or directory, an extension
// for a directory and none (nor recursion) for a file.
bool check_path_options(Command& cmd, const PathOptions& path);
// Fills the path fields: a directory ends in "/", extension ANY is "*" and NULL "".
void store_path(const PathOptions& options, std::string* path, unsigned* is_directory,
                std::string* extension, unsigned* recursive);

using CommandHandler = void (*)(Command&);
void cmd_adddb(Command& cmd);
void cmd_addsite(Command& cmd);
void cmd_addgroup(Command& cmd);
void cmd_setopts(Command& cmd);
void cmd_webserverplugin(Command& cmd);
void cmd_applicationserver(Command& cmd);
void cmd_fsrulealias(Command& cmd);
void cmd_fsaccessrule(Command& cmd);
void cmd_netaccessrule(Command& cmd);
void cmd_dbaccessrule(Command& cmd);
void cmd_dbaccessrule2(Command& cmd);

}  // namespace legacy_conf
