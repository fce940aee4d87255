// Option checks shared by the legacy configuration commands.
//
// Every check reports its problem with the line number and returns false;
// the command then stops and adds nothing. Messages are the old reader's own
// texts, which operators may grep for, so they are kept byte for byte.
#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "migration/legacy_config/conf_command.h"

namespace legacy_conf {

void report(const char* format, ...) {
  // Prints only while velmont_opterr is exactly 1; otherwise every check fails silently.
  if (velmont_opterr != 1) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  // Each message is flushed at once so it appears in order with other output on stderr.
  std::fflush(stderr);
}

OptionTable::OptionTable(std::initializer_list<OptionSpec> specs) {
  for (const OptionSpec& spec : specs) {
    // A value below 256 goes into the short string, followed by ':' when it takes an argument:
    // "file" 'f' and "recursive" 'R' give "f:R". Long-only values appear only in the long table.
    if (spec.val < LONG_ONLY_BASE) {
      shortopts_.push_back(static_cast<char>(spec.val));
      if (spec.takes_argument) shortopts_.push_back(':');
    }
    if (spec.name != nullptr) {
      longopts_.push_back({spec.name, spec.takes_argument ? velmont_required_argument : velmont_no_argument,
                           nullptr, spec.val});
    }
  }
  // The all-zero entry ends the long option table.
  longopts_.push_back({nullptr, 0, nullptr, 0});
}

const char* OptionTable::name_of(int val) const {
  for (const velmont_option& option : longopts_) {
    // The name check skips the terminating entry; a letter with no long name gives null.
    if (option.name != nullptr && option.val == val) return option.name;
  }
  return nullptr;
}

void start_options(Command& cmd, const OptionTable& options) {
  // The prefix is kept in the command so the pointer given to the parser stays valid while the
  // command is read.
  std::snprintf(cmd.message_prefix, sizeof cmd.message_prefix, "Line %d: ", cmd.reader.line);
  velmont_optmsg_prefix = cmd.message_prefix;
  // Reset so the parser starts over on this command's words instead of continuing from the
  // previous line.
  velmont_optind = 0;
  cmd.options = &options;
  cmd.seen.reset();
}

int next_option(Command& cmd) {
  return velmont_getopt_long(cmd.argc, cmd.argv, cmd.options->shortopts(), cmd.options->longopts(),
                             nullptr);
}

static const char* name_of(const Command& cmd, int option) { return cmd.options->name_of(option); }

bool first_time(Command& cmd, int option) {
  // std::bitset::test and set throw std::out_of_range for 512 or more, so long-only values must
  // stay below that.
  if (cmd.seen.test(option)) {
    report("Line %d: Error: --%s is specified more than once\n", cmd.reader.line, name_of(cmd, option));
    return false;
  }
  cmd.seen.set(option);
  return true;
}

bool first_of_pair(Command& cmd, int option, int option_a, int option_b) {
  // Both letters are checked but only the one given is marked: -A followed by -N fails and names
  // both.
  if (cmd.seen.test(option_a) || cmd.seen.test(option_b)) {
    report("Line %d: Error: --%s or --%s is specified more than once\n", cmd.reader.line,
           name_of(cmd, option_a), name_of(cmd, option_b));
    return false;
  }
  cmd.seen.set(option);
  return true;
}

bool parse_decimal(const char* text, unsigned long low, unsigned long high, unsigned long* value) {
  // No sign, spaces or other characters are allowed; leading zeros are, so "065" checked against 1
  // to 65535 gives 65, while "0" checked against 1 to 3 fails.
  if (text == nullptr || *text == '\0') return false;
  unsigned long result = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    result = result * 10 + static_cast<unsigned long>(*p - '0');
    if (result > high) return false;  // also stops overflow
  }
  if (result < low) return false;
  *value = result;
  return true;
}

unsigned read_decimal(const char* text) {
  // strtoul in base 10 with nothing checked: "12x" gives 12 and "x" gives 0.
  return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

bool parse_log_level(Command& cmd, const char* arg, unsigned* level) {
  unsigned long value = 0;
  if (!parse_decimal(arg, 1, 3, &value)) {
    report("Line %d: Error: invalid --%s %s\n", cmd.reader.line, "log_level", arg);
    return false;
  }
  *level = static_cast<unsigned>(value);
  return true;
}

bool parse_log_to(const char* arg, unsigned* bits) {
  static constexpr LetterBit kLogTo[] = {
      {'l', CONF_LOG_TO_LOCAL}, {'s', CONF_LOG_TO_SYSLOG}, {'e', CONF_LOG_TO_EMAIL}};
  // "ls" gives LOCAL|SYSLOG; an empty argument gives 0 and still succeeds.
  return letters_to_bits(arg, kLogTo, bits) == '\0';
}

static void report_syntax(Command& cmd, const char* option) {
  report("Line %d: Error: --%s: Invalid argument syntax\n", cmd.reader.line, option);
}

bool parse_port(Command& cmd, const char* arg, const char* option, unsigned* port) {
  unsigned long value = 0;
  if (!parse_decimal(arg, 1, 65535, &value)) {
    report_syntax(cmd, option);
    return false;
  }
  *port = static_cast<unsigned>(value);
  return true;
}

bool parse_ipv4(Command& cmd, const char* arg, const char* option, bool allow_any, uint32_t* ip) {
  in_addr address{};
  if (inet_pton(AF_INET, arg, &address) != 1 || (!allow_any && address.s_addr == 0)) {
    report_syntax(cmd, option);
    return false;
  }
  *ip = ntohl(address.s_addr);
  return true;
}

bool require_absolute(Command& cmd, const char* path, const char* what) {
  // Only the first character is checked; an empty path fails because its first byte is '\0'.
  if (path[0] == '/') return true;
  report("Line %d: Error: absolute %s path is required\n", cmd.reader.line, what);
  return false;
}

bool require_absolute(Command& cmd, const char* path, const char* what_a, const char* what_b) {
  if (path[0] == '/') return true;
  report("Line %d: Error: absolute %s or %s path is required\n", cmd.reader.line, what_a, what_b);
  return false;
}

bool require_given(Command& cmd, int option) {
  if (cmd.seen.test(option)) return true;
  report("Line %d: Error: --%s must be specified\n", cmd.reader.line, name_of(cmd, option));
  return false;
}

bool require_one_of(Command& cmd, int option_a, int option_b) {
  if (cmd.seen.test(option_a) || cmd.seen.test(option_b)) return true;
  report("Line %d: Error: one of --%s or --%s must be specified\n", cmd.reader.line,
         name_of(cmd, option_a), name_of(cmd, option_b));
  return false;
}

bool require_file_or_address(Command& cmd) {
  const SeenOptions& seen = cmd.seen;
  // Accepted: -f alone, or -i and -p together. Refused: -f with either of them, -i or -p alone,
  // and none of the three; all get the same message.
  const bool by_file = seen.test('f') && !seen.test('i') && !seen.test('p');
  const bool by_address = !seen.test('f') && seen.test('i') && seen.test('p');
  if (by_file || by_address) return true;
  report_conflicting_arguments(cmd);
  return false;
}

void report_conflicting_arguments(Command& cmd) {
  report("Line %d: Error: conflicting or missing arguments\n", cmd.reader.line);
}

void report_unknown_argument(Command& cmd, int option) {
  report("Line %d: Error: unknown argument '%c'\n", cmd.reader.line, option);
}

template <typename T>
static T* find_in(ARRAY_PTR& array, const char* key, int* index) {
  int position = -1;
  // const_cast only because SAP_FindKey takes a non-const key; *index becomes -1 when nothing is
  // found.
  const bool found = SAP_FindKey(&array, const_cast<char*>(key), &position) == 1;
  if (index != nullptr) *index = found ? position : -1;
  return found ? static_cast<T*>(array.data[position]) : nullptr;
}

conf_site_t* find_site(conf_t& conf, const char* name, int* index) {
  return find_in<conf_site_t>(conf.sites, name, index);
}

conf_group_t* find_group(conf_site_t& site, const char* name, int* index) {
  return find_in<conf_group_t>(site.groups, name, index);
}

conf_db_t* find_db(conf_t& conf, const char* name, int* index) {
  return find_in<conf_db_t>(conf.databases, name, index);
}

bool resolve_site_and_group(Command& cmd, const char* site_name, const char* group_name,
                            conf_site_t** site, conf_group_t** group) {
  *site = nullptr;
  *group = nullptr;
  // Both outputs are set to null first, so on failure the caller sees nulls. With neither name
  // given, the result is true with both null.
  if (site_name != nullptr) {
    *site = find_site(cmd.conf, site_name);
    if (*site == nullptr) {
      report("Line %d: Error: '%s' command is missing for --%s '%s'\n", cmd.reader.line, "addsite",
             "site", site_name);
      return false;
    }
  }
  if (group_name == nullptr) return true;
  // A group is looked up only inside its site, so --group without --site fails.
  if (*site == nullptr) {
    report("Line %d: Error: --%s is missing for --%s\n", cmd.reader.line, "site", "group");
    return false;
  }
  *group = find_group(**site, group_name);
  if (*group == nullptr) {
    report("Line %d: Error: group '%s' is not defined for site '%s'\n", cmd.reader.line, group_name,
           site_name);
    return false;
  }
  return true;
}

bool take_path_option(Command& cmd, int option, const char* arg, PathOptions& path) {
  switch (option) {
    case 'f':
    case 'd':
      // -f and -d exclude each other, and each may be given once; the path must start with '/'.
      if (!first_of_pair(cmd, option, 'f', 'd')) return false;
      if (!require_absolute(cmd, arg, "file", "directory")) return false;
      (option == 'f' ? path.file : path.directory) = arg;
      return true;
    case 'e':
      if (!first_time(cmd, 'e')) return false;
      path.extension = arg;
      return true;
    case 'R':
      if (!first_time(cmd, 'R')) return false;
      path.recursive = true;
      return true;
    default:
      // Callers only pass letters for which is_path_option is true, so this case reports nothing.
      return false;
  }
}

bool check_path_options(Command& cmd, const PathOptions& path) {
  const int line = cmd.reader.line;
  // Checks in order: a file or directory, an extension for a directory, then no extension and no
  // recursion for a file.
  if (!require_one_of(cmd, 'f', 'd')) return false;
  if (path.directory != nullptr && path.extension == nullptr) {
    report("Line %d: Error: --%s must be specified for --%s\n", line, "extension", "directory");
    return false;
  }
  if (path.file != nullptr && path.extension != nullptr) {
    report("Line %d: Error: --%s is unexpected for --%s\n", line, "extension", "file");
    return false;
  }
  if (path.file != nullptr && path.recursive) {
    report("Line %d: Error: --%s is unexpected for --%s\n", line, "recursive", "file");
    return false;
  }
  return true;
}

void store_path(const PathOptions& options, std::string* path, unsigned* is_directory,
                std::string* extension, unsigned* recursive) {
  // Precondition: check_path_options passed, so exactly one of file or directory is set and a
  // directory is non-empty (it starts with '/').
  if (options.directory != nullptr) {
    *path = options.directory;
    // "/var/log" is stored as "/var/log/"; "/" is kept as it is.
    if (path->back() != '/') path->push_back('/');
    *is_directory = 1;
  } else {
    *path = options.file;
    *is_directory = 0;
  }
  // An absent extension and "NULL" both store an empty string, "ANY" stores "*", and anything else
  // is stored as given.
  if (options.extension == nullptr || std::strcmp(options.extension, "NULL") == 0)
    extension->clear();
  else if (std::strcmp(options.extension, "ANY") == 0)
    *extension = "*";
  else
    *extension = options.extension;
  *recursive = options.recursive ? 1 : 0;
}

}  // namespace legacy_conf
