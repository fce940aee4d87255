// What the commands of the legacy configuration share: the line being
// executed, the reader's once-per-file state and the option checks that
// several commands apply alike. Internal to the reader.
#pragma once

#include <bitset>
#include <cstdint>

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

// One command line being executed.
struct Command {
  conf_t& conf;
  ReaderState& reader;
  bool disabled;  // the line began with "%"
  int argc;
  char** argv;  // argv[0] is the command word; the words are the command's copies
  char message_prefix[32];
};

// Writes a message to standard error when velmont_opterr is on. Every format
// starts with "Line %d" and takes the line number first.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Restarts the option parser on the command's words.
void start_options(Command& cmd);
int next_option(Command& cmd, const char* shortopts, const velmont_option* longopts);

// Values of long-only options (beyond every option character).
enum : int { LONG_ONLY_BASE = 256 };

using SeenOptions = std::bitset<512>;

// Each check reports its own message and returns false on failure.
bool first_time(Command& cmd, SeenOptions& seen, int option, const char* name);
// For two alternatives: neither may have been given before; marks `option`.
bool first_of_pair(Command& cmd, SeenOptions& seen, int option, int option_a, int option_b,
                   const char* name_a, const char* name_b);
bool parse_log_level(Command& cmd, const char* arg, unsigned* level);
bool parse_log_to(const char* arg, unsigned* bits);  // silent
bool parse_port(Command& cmd, const char* arg, const char* option, unsigned* port);
bool parse_ipv4(Command& cmd, const char* arg, const char* option, bool allow_any, uint32_t* ip);
bool require_absolute(Command& cmd, const char* path, const char* what);
bool require_absolute(Command& cmd, const char* path, const char* what_a, const char* what_b);
bool require_given(Command& cmd, bool given, const char* option);
bool require_one_of(Command& cmd, bool given_a, bool given_b, const char* option_a, const char* option_b);
void report_unknown_argument(Command& cmd, int option);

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
bool take_path_option(Command& cmd, SeenOptions& seen, int option, const char* arg, PathOptions& path);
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
