// The access-rule commands of the legacy configuration: file-system aliases
// and rules, network rules, and the two kinds of database rules.
//
// The writer of the new configuration never reads these records; they are
// validated so that every problem in an old file is reported, and kept.
// Checks run in a fixed order (what was given, then what it refers to) and
// the first problem ends the line.
#include <cstring>
#include <memory>

#include "migration/legacy_config/conf_command.h"
#include "migration/legacy_config/conf_strings.h"

namespace legacy_conf {
namespace {

bool parse_access_letters(const char* arg, unsigned* access) {
  unsigned bits = 0;
  for (const char* p = arg; *p != '\0'; ++p) {
    switch (*p) {
      case 'r': bits |= CONF_ACCESS_READ; break;
      case 'w': bits |= CONF_ACCESS_WRITE; break;
      case 'x': bits |= CONF_ACCESS_EXECUTE; break;
      default: return false;
    }
  }
  *access = bits;
  return true;
}

// Options common to rules: log level, log_to, site and group.
struct RuleTarget {
  char* site = nullptr;
  char* group = nullptr;
  unsigned log_level = 0;
  unsigned log_to = 0;
};

// Handles -l, -t, -s, -g; returns -1 when the option is not one of them.
int take_rule_option(Command& cmd, SeenOptions& seen, int option, char* arg, RuleTarget& target) {
  switch (option) {
    case 'l':
      return first_time(cmd, seen, option, "log_level") && parse_log_level(cmd, arg, &target.log_level);
    case 't':
      return first_time(cmd, seen, option, "log_to") && parse_log_to(arg, &target.log_to);
    case 's':
      if (!first_time(cmd, seen, option, "site")) return 0;
      target.site = strlwr(arg);
      return 1;
    case 'g':
      if (!first_time(cmd, seen, option, "group")) return 0;
      target.group = arg;
      return 1;
    default:
      return -1;
  }
}

// -A letters / -N of the file-system commands.
bool take_fs_access(Command& cmd, SeenOptions& seen, int option, const char* arg, unsigned* access) {
  if (!first_of_pair(cmd, seen, option, 'A', 'N', "access", "no_access")) return false;
  if (option == 'N') {
    *access = 0;
    return true;
  }
  return parse_access_letters(arg, access);
}

bool is_path_option(int option) { return option == 'f' || option == 'd' || option == 'e' || option == 'R'; }

void fill_fspath(const PathOptions& path, unsigned access, const RuleTarget& target, conf_fspath_t* out) {
  store_path(path, &out->path, &out->is_directory, &out->extension, &out->recursive);
  out->access = access;
  out->log_level = target.log_level;
  out->log_to = target.log_to;
}

constexpr velmont_option kFsrulealiasOptions[] = {
    {"alias_name", velmont_required_argument, nullptr, 'n'},
    {"file", velmont_required_argument, nullptr, 'f'},
    {"directory", velmont_required_argument, nullptr, 'd'},
    {"extension", velmont_required_argument, nullptr, 'e'},
    {"recursive", velmont_no_argument, nullptr, 'R'},
    {"access", velmont_required_argument, nullptr, 'A'},
    {"no_access", velmont_no_argument, nullptr, 'N'},
    {"log_level", velmont_required_argument, nullptr, 'l'},
    {"log_to", velmont_required_argument, nullptr, 't'},
    {nullptr, 0, nullptr, 0},
};

constexpr velmont_option kFsaccessruleOptions[] = {
    {"alias_name", velmont_required_argument, nullptr, 'n'},
    {"file", velmont_required_argument, nullptr, 'f'},
    {"directory", velmont_required_argument, nullptr, 'd'},
    {"extension", velmont_required_argument, nullptr, 'e'},
    {"recursive", velmont_no_argument, nullptr, 'R'},
    {"site", velmont_required_argument, nullptr, 's'},
    {"group", velmont_required_argument, nullptr, 'g'},
    {"access", velmont_required_argument, nullptr, 'A'},
    {"no_access", velmont_no_argument, nullptr, 'N'},
    {"log_level", velmont_required_argument, nullptr, 'l'},
    {"log_to", velmont_required_argument, nullptr, 't'},
    {nullptr, 0, nullptr, 0},
};

// Parsed options of fsrulealias and fsaccessrule.
struct FsOptions {
  const char* alias_name = nullptr;
  PathOptions path;
  unsigned access = 0;
  RuleTarget target;
  SeenOptions seen;
};

// Runs the option loop of a file-system command; false when the line failed.
bool read_fs_options(Command& cmd, const char* shortopts, const velmont_option* longopts,
                     bool allow_site_group, FsOptions& fs) {
  start_options(cmd);
  for (int option; (option = next_option(cmd, shortopts, longopts)) != -1;) {
    if (option == '?' || option == ':') return false;
    char* arg = velmont_optarg;
    bool ok = false;
    if (option == 'n') {
      ok = first_time(cmd, fs.seen, option, "alias_name");
      fs.alias_name = arg;
    } else if (is_path_option(option)) {
      ok = take_path_option(cmd, fs.seen, option, arg, fs.path);
    } else if (option == 'A' || option == 'N') {
      ok = take_fs_access(cmd, fs.seen, option, arg, &fs.access);
    } else if ((option == 's' || option == 'g') && !allow_site_group) {
      report_unknown_argument(cmd, option);
    } else {
      const int taken = take_rule_option(cmd, fs.seen, option, arg, fs.target);
      if (taken < 0) report_unknown_argument(cmd, option);
      ok = taken > 0;
    }
    if (!ok) return false;
  }
  return true;
}

bool check_fs_target(Command& cmd, const FsOptions& fs) {
  return check_path_options(cmd, fs.path) &&
         require_one_of(cmd, fs.seen.test('A'), fs.seen.test('N'), "access", "no_access");
}

}  // namespace

void cmd_fsrulealias(Command& cmd) {
  if (cmd.disabled) {
    report("Line %d: Error: '%s' command cannot be disabled\n", cmd.reader.line, "fsrulealias");
    return;
  }
  FsOptions fs;
  if (!read_fs_options(cmd, "n:f:d:e:RA:Nl:t:", kFsrulealiasOptions, false, fs)) return;
  if (!require_given(cmd, fs.alias_name != nullptr, "alias_name")) return;
  if (!check_fs_target(cmd, fs)) return;

  auto alias = std::make_unique<conf_fsalias_t>();
  alias->alias_name = fs.alias_name;
  fill_fspath(fs.path, fs.access, fs.target, &alias->target);
  AP_Add(&cmd.conf.fs_aliases, alias.release());
}

namespace {

// One rule per alias of that name, in file order; false when there is none.
bool add_rules_from_aliases(Command& cmd, const char* alias_name, conf_site_t* site,
                            conf_group_t* group) {
  bool found = false;
  ARRAY_PTR& aliases = cmd.conf.fs_aliases;
  for (int i = 0; i < aliases.num; ++i) {
    const auto* alias = static_cast<const conf_fsalias_t*>(aliases.data[i]);
    if (alias->alias_name != alias_name) continue;
    auto rule = std::make_unique<conf_fsrule_t>();
    rule->target = alias->target;
    rule->site = site;
    rule->group = group;
    rule->alias_name = alias_name;
    rule->disabled = cmd.disabled ? 1 : 0;
    AP_Add(&cmd.conf.fs_rules, rule.release());
    found = true;
  }
  return found;
}

// With --alias_name the path and log settings come from the aliases.
bool check_alias_form(Command& cmd, const SeenOptions& seen) {
  static constexpr struct {
    int option;
    const char* name;
  } kFromAlias[] = {{'f', "file"},      {'d', "directory"}, {'e', "extension"},
                    {'R', "recursive"}, {'l', "log_level"}, {'t', "log_to"}};
  for (const auto& entry : kFromAlias) {
    if (seen.test(entry.option)) {
      report("Line %d: Error: --%s is unexpected with --%s\n", cmd.reader.line, entry.name,
             "alias_name");
      return false;
    }
  }
  return true;
}

}  // namespace

void cmd_fsaccessrule(Command& cmd) {
  FsOptions fs;
  if (!read_fs_options(cmd, "n:f:d:e:Rs:g:A:Nl:t:", kFsaccessruleOptions, true, fs)) return;
  conf_site_t* site = nullptr;
  conf_group_t* group = nullptr;

  if (fs.alias_name != nullptr) {
    if (!check_alias_form(cmd, fs.seen)) return;
    if (!resolve_site_and_group(cmd, fs.target.site, fs.target.group, &site, &group)) return;
    if (!add_rules_from_aliases(cmd, fs.alias_name, site, group)) {
      report("Line %d: Error: command \"%s\" is missing for --%s \"%s\"\n", cmd.reader.line,
             "fsrulealias", "alias_name", fs.alias_name);
    }
    return;
  }

  if (!check_fs_target(cmd, fs)) return;
  if (!resolve_site_and_group(cmd, fs.target.site, fs.target.group, &site, &group)) return;
  auto rule = std::make_unique<conf_fsrule_t>();
  fill_fspath(fs.path, fs.access, fs.target, &rule->target);
  rule->site = site;
  rule->group = group;
  rule->disabled = cmd.disabled ? 1 : 0;
  AP_Add(&cmd.conf.fs_rules, rule.release());
}

namespace {

constexpr velmont_option kNetaccessruleOptions[] = {
    {"incoming", velmont_no_argument, nullptr, 'I'},
    {"outgoing", velmont_no_argument, nullptr, 'O'},
    {"ip", velmont_required_argument, nullptr, 'i'},
    {"port", velmont_required_argument, nullptr, 'p'},
    {"file", velmont_required_argument, nullptr, 'f'},
    {"site", velmont_required_argument, nullptr, 's'},
    {"group", velmont_required_argument, nullptr, 'g'},
    {"allow", velmont_no_argument, nullptr, 'A'},
    {"deny", velmont_no_argument, nullptr, 'N'},
    {"log_level", velmont_required_argument, nullptr, 'l'},
    {"log_to", velmont_required_argument, nullptr, 't'},
    {nullptr, 0, nullptr, 0},
};

// "a.b.c.d" or "a.b.c.d/bits"; any address, 0.0.0.0 included, is accepted.
bool parse_network(Command& cmd, char* arg, uint32_t* ip, unsigned* prefix_len) {
  char* slash = std::strchr(arg, '/');
  unsigned long bits = 32;
  if (slash != nullptr) {
    *slash = '\0';
    const bool bits_ok = parse_decimal(slash + 1, 0, 32, &bits);
    if (!bits_ok) {
      *slash = '/';
      report("Line %d: Error: --%s: Invalid argument syntax\n", cmd.reader.line, "ip");
      return false;
    }
  }
  const bool ok = parse_ipv4(cmd, arg, "ip", true, ip);
  if (slash != nullptr) *slash = '/';
  *prefix_len = static_cast<unsigned>(bits);
  return ok;
}

// "n" or "n:m", each 1 to 65535; a range given high first is swapped.
bool parse_port_range(Command& cmd, char* arg, unsigned* low, unsigned* high) {
  char* colon = std::strchr(arg, ':');
  if (colon == nullptr) {
    if (!parse_port(cmd, arg, "port", low)) return false;
    *high = *low;
    return true;
  }
  *colon = '\0';
  const bool ok = parse_port(cmd, arg, "port", low) && parse_port(cmd, colon + 1, "port", high);
  *colon = ':';
  if (ok && *low > *high) std::swap(*low, *high);
  return ok;
}

}  // namespace

void cmd_netaccessrule(Command& cmd) {
  auto rule = std::make_unique<conf_netrule_t>();
  rule->disabled = cmd.disabled ? 1 : 0;
  RuleTarget target;
  SeenOptions seen;

  start_options(cmd);
  for (int option; (option = next_option(cmd, "IOi:p:f:s:g:ANl:t:", kNetaccessruleOptions)) != -1;) {
    if (option == '?' || option == ':') return;
    char* arg = velmont_optarg;
    bool ok = false;
    switch (option) {
      case 'I':
      case 'O':
        ok = first_of_pair(cmd, seen, option, 'I', 'O', "incoming", "outgoing");
        rule->outgoing = option == 'O';
        break;
      case 'A':
      case 'N':
        ok = first_of_pair(cmd, seen, option, 'A', 'N', "allow", "deny");
        rule->allow = option == 'A';
        break;
      case 'i':
        ok = first_time(cmd, seen, option, "ip") && parse_network(cmd, arg, &rule->ip, &rule->prefix_len);
        break;
      case 'p':
        ok = first_time(cmd, seen, option, "port") &&
             parse_port_range(cmd, arg, &rule->port_low, &rule->port_high);
        break;
      case 'f':
        ok = first_time(cmd, seen, option, "file") && require_absolute(cmd, arg, "file");
        rule->file = arg;
        break;
      default: {
        const int taken = take_rule_option(cmd, seen, option, arg, target);
        if (taken < 0) report_unknown_argument(cmd, option);
        ok = taken > 0;
      }
    }
    if (!ok) return;
  }

  if (!require_one_of(cmd, seen.test('I'), seen.test('O'), "incoming", "outgoing")) return;
  const bool by_file = seen.test('f') && !seen.test('i') && !seen.test('p');
  const bool by_address = !seen.test('f') && seen.test('i') && seen.test('p');
  if (!by_file && !by_address) {
    report("Line %d: Error: conflicting or missing arguments\n", cmd.reader.line);
    return;
  }
  if (!require_one_of(cmd, seen.test('A'), seen.test('N'), "allow", "deny")) return;
  if (!resolve_site_and_group(cmd, target.site, target.group, &rule->site, &rule->group)) return;
  rule->log_level = target.log_level;
  rule->log_to = target.log_to;
  AP_Add(&cmd.conf.net_rules, rule.release());
}

namespace {

constexpr velmont_option kDbaccessruleOptions[] = {
    {"db_name", velmont_required_argument, nullptr, 'n'},
    {"file", velmont_required_argument, nullptr, 'f'},
    {"directory", velmont_required_argument, nullptr, 'd'},
    {"extension", velmont_required_argument, nullptr, 'e'},
    {"recursive", velmont_no_argument, nullptr, 'R'},
    {"site", velmont_required_argument, nullptr, 's'},
    {"group", velmont_required_argument, nullptr, 'g'},
    {"allow", velmont_no_argument, nullptr, 'A'},
    {"deny", velmont_no_argument, nullptr, 'N'},
    {"log_level", velmont_required_argument, nullptr, 'l'},
    {"log_to", velmont_required_argument, nullptr, 't'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

void cmd_dbaccessrule(Command& cmd) {
  auto rule = std::make_unique<conf_dbrule_t>();
  rule->disabled = cmd.disabled ? 1 : 0;
  PathOptions path;
  RuleTarget target;
  SeenOptions seen;

  start_options(cmd);
  for (int option; (option = next_option(cmd, "n:f:d:e:Rs:g:ANl:t:", kDbaccessruleOptions)) != -1;) {
    if (option == '?' || option == ':') return;
    char* arg = velmont_optarg;
    bool ok = false;
    if (option == 'n') {
      ok = first_time(cmd, seen, option, "db_name");
      if (ok) {
        rule->db = find_db(cmd.conf, arg);
        if (rule->db == nullptr) {
          report("Line %d: Error: db '%s' is not defined\n", cmd.reader.line, arg);
          ok = false;
        }
      }
    } else if (is_path_option(option)) {
      ok = take_path_option(cmd, seen, option, arg, path);
    } else if (option == 'A' || option == 'N') {
      ok = first_of_pair(cmd, seen, option, 'A', 'N', "allow", "deny");
      rule->allow = option == 'A';
    } else {
      const int taken = take_rule_option(cmd, seen, option, arg, target);
      if (taken < 0) report_unknown_argument(cmd, option);
      ok = taken > 0;
    }
    if (!ok) return;
  }

  if (!require_given(cmd, seen.test('n'), "db_name")) return;
  if (!check_path_options(cmd, path)) return;
  if (!require_one_of(cmd, seen.test('A'), seen.test('N'), "allow", "deny")) return;
  if (!resolve_site_and_group(cmd, target.site, target.group, &rule->site, &rule->group)) return;
  store_path(path, &rule->path, &rule->is_directory, &rule->extension, &rule->recursive);
  rule->log_level = target.log_level;
  rule->log_to = target.log_to;
  AP_Add(&cmd.conf.db_rules, rule.release());
}

namespace {

constexpr velmont_option kDbaccessrule2Options[] = {
    {"db_name", velmont_required_argument, nullptr, 'n'},
    {"site", velmont_required_argument, nullptr, 's'},
    {"group", velmont_required_argument, nullptr, 'g'},
    {"database", velmont_required_argument, nullptr, 'D'},
    {"table", velmont_required_argument, nullptr, 'T'},
    {"column", velmont_required_argument, nullptr, 'C'},
    {"view", velmont_required_argument, nullptr, 'V'},
    {"routine", velmont_required_argument, nullptr, 'R'},
    {"access", velmont_required_argument, nullptr, 'A'},
    {"no_access", velmont_no_argument, nullptr, 'N'},
    {"log_level", velmont_required_argument, nullptr, 'l'},
    {"log_to", velmont_required_argument, nullptr, 't'},
    {nullptr, 0, nullptr, 0},
};

int object_type_of(int option) {
  switch (option) {
    case 'D': return CONF_OBJECT_DATABASE;
    case 'T': return CONF_OBJECT_TABLE;
    case 'C': return CONF_OBJECT_COLUMN;
    case 'V': return CONF_OBJECT_VIEW;
    case 'R': return CONF_OBJECT_ROUTINE;
    default: return -1;
  }
}

struct AccessToken {
  char letter;
  unsigned bit;
};

constexpr AccessToken kAccessTokens[] = {
    {'A', CONF_PRIV_FULL},   {'c', CONF_PRIV_CREATE}, {'D', CONF_PRIV_DROP},  {'a', CONF_PRIV_ALTER},
    {'d', CONF_PRIV_DELETE}, {'I', CONF_PRIV_INDEX},  {'i', CONF_PRIV_INSERT}, {'s', CONF_PRIV_SELECT},
    {'u', CONF_PRIV_UPDATE}, {'S', CONF_PRIV_SHOW},   {'x', CONF_PRIV_EXECUTE},
};

bool parse_access_tokens(Command& cmd, const char* arg, unsigned* privileges) {
  unsigned bits = 0;
  for (const char* p = arg; *p != '\0'; ++p) {
    unsigned bit = 0;
    for (const AccessToken& token : kAccessTokens) {
      if (token.letter == *p) bit = token.bit;
    }
    if (bit == 0) {
      report("Line %d: Error: Unknown access token: %c\n", cmd.reader.line, *p);
      return false;
    }
    bits |= bit;
  }
  *privileges = bits;
  return true;
}

constexpr unsigned bit_of(unsigned object_type) { return 1u << object_type; }

// Which objects each privilege applies to, in the order they are checked.
struct PrivilegeScope {
  unsigned privilege;
  unsigned objects;  // bit_of(object type) set for each allowed type
  const char* message;
};

constexpr PrivilegeScope kPrivilegeScopes[] = {
    {CONF_PRIV_SELECT, bit_of(CONF_OBJECT_TABLE) | bit_of(CONF_OBJECT_COLUMN),
     "Line %d: Error: The SELECT privilege can be only applied to tables and columns\n"},
    {CONF_PRIV_UPDATE, bit_of(CONF_OBJECT_TABLE) | bit_of(CONF_OBJECT_COLUMN),
     "Line %d: Error: The UPDATE privilege can be only applied to tables and columns\n"},
    {CONF_PRIV_INSERT, bit_of(CONF_OBJECT_TABLE) | bit_of(CONF_OBJECT_COLUMN),
     "Line %d: Error: The INSERT privilege can be only applied to tables and columns\n"},
    {CONF_PRIV_DELETE, bit_of(CONF_OBJECT_TABLE) | bit_of(CONF_OBJECT_VIEW),
     "Line %d: Error: The DELETE privilege can be only applied to tables and views\n"},
    {CONF_PRIV_EXECUTE, bit_of(CONF_OBJECT_ROUTINE),
     "Line %d: Error: The EXECUTE privilege can be only applied to routines\n"},
    {CONF_PRIV_CREATE, bit_of(CONF_OBJECT_DATABASE) | bit_of(CONF_OBJECT_TABLE) | bit_of(CONF_OBJECT_VIEW),
     "Line %d: Error: The CREATE privilege can be only applied to databases, tables, and views\n"},
    {CONF_PRIV_DROP, bit_of(CONF_OBJECT_DATABASE) | bit_of(CONF_OBJECT_TABLE) | bit_of(CONF_OBJECT_VIEW),
     "Line %d: Error: The DROP privilege can be only applied to databases, tables, and views\n"},
    {CONF_PRIV_ALTER, bit_of(CONF_OBJECT_TABLE),
     "Line %d: Error: The ALTER privilege can be only applied to tables\n"},
    {CONF_PRIV_INDEX, bit_of(CONF_OBJECT_TABLE),
     "Line %d: Error: The INDEX privilege can be only applied to tables\n"},
    {CONF_PRIV_SHOW, bit_of(CONF_OBJECT_VIEW),
     "Line %d: Error: The SHOW privilege can be only applied to views\n"},
};

// Checks the privileges against the object; CREATE on a view is stored
// as its own bit.
bool check_privileges(Command& cmd, unsigned object_type, unsigned* privileges) {
  const int line = cmd.reader.line;
  if ((*privileges & CONF_PRIV_FULL) != 0) {
    if (*privileges != CONF_PRIV_FULL) {
      report("Line %d: Error: When the A token is specified, no other tokens are allowed\n", line);
      return false;
    }
    if (object_type != CONF_OBJECT_DATABASE) {
      report("Line %d: Error: The full access privilege can be only granted on the database level\n",
             line);
      return false;
    }
  }
  for (const PrivilegeScope& scope : kPrivilegeScopes) {
    if ((*privileges & scope.privilege) != 0 && (scope.objects & bit_of(object_type)) == 0) {
      report(scope.message, line);
      return false;
    }
  }
  if (object_type == CONF_OBJECT_VIEW && (*privileges & CONF_PRIV_CREATE) != 0)
    *privileges = (*privileges & ~CONF_PRIV_CREATE) | CONF_PRIV_CREATE_VIEW;
  return true;
}

}  // namespace

void cmd_dbaccessrule2(Command& cmd) {
  auto rule = std::make_unique<conf_dbobjrule_t>();
  rule->disabled = cmd.disabled ? 1 : 0;
  RuleTarget target;
  SeenOptions seen;
  bool object_given = false;

  start_options(cmd);
  for (int option; (option = next_option(cmd, "n:s:g:D:T:C:V:R:A:Nl:t:", kDbaccessrule2Options)) != -1;) {
    if (option == '?' || option == ':') return;
    char* arg = velmont_optarg;
    bool ok = false;
    const int object_type = object_type_of(option);
    if (object_type >= 0) {
      if (object_given) {
        report("Line %d: Error: object_type is specified more than once\n", cmd.reader.line);
        return;
      }
      object_given = true;
      rule->object_type = static_cast<unsigned>(object_type);
      rule->object_name = arg;
      ok = true;
    } else if (option == 'n') {
      ok = first_time(cmd, seen, option, "db_name");
      rule->db_name = arg;
    } else if (option == 'A' || option == 'N') {
      ok = first_of_pair(cmd, seen, option, 'A', 'N', "access", "no_access") &&
           (option == 'N' || parse_access_tokens(cmd, arg, &rule->privileges));
    } else {
      const int taken = take_rule_option(cmd, seen, option, arg, target);
      if (taken < 0) report_unknown_argument(cmd, option);
      ok = taken > 0;
    }
    if (!ok) return;
  }

  if (!require_given(cmd, seen.test('n'), "db_name")) return;
  if (!object_given) {
    report("Line %d: Error: one of --%s,--%s,--%s,--%s, or --%s must be specified\n", cmd.reader.line,
           "database", "table", "column", "view", "routine");
    return;
  }
  if (!resolve_site_and_group(cmd, target.site, target.group, &rule->site, &rule->group)) return;
  if (!require_one_of(cmd, seen.test('A'), seen.test('N'), "access", "no_access")) return;
  if (!check_privileges(cmd, rule->object_type, &rule->privileges)) return;
  rule->db = find_db(cmd.conf, rule->db_name.c_str());
  rule->log_level = target.log_level;
  rule->log_to = target.log_to;
  AP_Add(&cmd.conf.db_object_rules, rule.release());
}

}  // namespace legacy_conf
