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

// Letters of the file-system -A argument: "rw" gives READ|WRITE and "rr" gives READ. A letter not
// listed fails the option, and an empty argument yields no bits at all, the same as -N.
constexpr LetterBit kAccessLetters[] = {
    {'r', CONF_ACCESS_READ}, {'w', CONF_ACCESS_WRITE}, {'x', CONF_ACCESS_EXECUTE}};

// Options common to rules: log level, log_to, site and group.
struct RuleTarget {
  // Points into the command's words; take_rule_option lowercases the site in place, but the group
  // keeps its case.
  char* site = nullptr;
  char* group = nullptr;
  // Stays 0 when -l is absent; parse_log_level only accepts 1 to 3.
  unsigned log_level = 0;
  unsigned log_to = 0;
};

// Handles -l, -t, -s, -g; any other option is unknown to the command.
bool take_rule_option(Command& cmd, int option, char* arg, RuleTarget& target) {
  switch (option) {
    // first_time runs before the parse, so a repeated -l is reported as a repeat even when its
    // value is also bad; parse_log_to reports nothing on a bad letter.
    case 'l': return first_time(cmd, option) && parse_log_level(cmd, arg, &target.log_level);
    case 't': return first_time(cmd, option) && parse_log_to(arg, &target.log_to);
    case 's':
      if (!first_time(cmd, option)) return false;
      target.site = strlwr(arg);
      return true;
    case 'g':
      if (!first_time(cmd, option)) return false;
      target.group = arg;
      return true;
    default:
      // Only reached for a letter that the command's table accepts but that no handler before this
      // one takes.
      report_unknown_argument(cmd, option);
      return false;
  }
}

// The site, group and log settings of a rule.
template <typename Rule>
bool apply_rule_target(Command& cmd, const RuleTarget& target, Rule& rule) {
  // Site and group are resolved before anything is copied, so on failure the rule is left
  // unchanged and the command drops it.
  if (!resolve_site_and_group(cmd, target.site, target.group, &rule.site, &rule.group)) return false;
  rule.log_level = target.log_level;
  rule.log_to = target.log_to;
  return true;
}

// -A letters / -N of the file-system commands.
bool take_fs_access(Command& cmd, int option, const char* arg, unsigned* access) {
  // -A and -N exclude each other and may each appear once; -N stores no access bits.
  if (!first_of_pair(cmd, option, 'A', 'N')) return false;
  if (option == 'N') {
    *access = 0;
    return true;
  }
  // letters_to_bits leaves *access untouched when it meets an unknown letter.
  return letters_to_bits(arg, kAccessLetters, access) == '\0';
}

bool is_path_option(int option) { return option == 'f' || option == 'd' || option == 'e' || option == 'R'; }

// Site and group are not copied here; they are kept on the rule itself, not in the path target.
void fill_fspath(const PathOptions& path, unsigned access, const RuleTarget& target, conf_fspath_t* out) {
  store_path(path, &out->path, &out->is_directory, &out->extension, &out->recursive);
  out->access = access;
  out->log_level = target.log_level;
  out->log_to = target.log_to;
}

constexpr OptionSpec kAliasNameOption = with_argument("alias_name", 'n');
constexpr OptionSpec kAccessOption = with_argument("access", 'A');
constexpr OptionSpec kNoAccessOption = switch_option("no_access", 'N');
// Same letters as --access and --no_access but with no argument; the net and db rule tables use
// these instead.
constexpr OptionSpec kAllowOption = switch_option("allow", 'A');
constexpr OptionSpec kDenyOption = switch_option("deny", 'N');

// There is no site or group here, so the parser itself rejects -s and -g on fsrulealias.
const OptionTable kFsrulealiasOptions{
    kAliasNameOption, kFileOption,     kDirectoryOption, kExtensionOption, kRecursiveOption,
    kAccessOption,    kNoAccessOption, kLogLevelOption,  kLogToOption,
};

const OptionTable kFsaccessruleOptions{
    kAliasNameOption, kFileOption,   kDirectoryOption, kExtensionOption, kRecursiveOption, kSiteOption,
    kGroupOption,     kAccessOption, kNoAccessOption,  kLogLevelOption,  kLogToOption,
};

// Parsed options of fsrulealias and fsaccessrule.
struct FsOptions {
  const char* alias_name = nullptr;
  PathOptions path;
  unsigned access = 0;
  RuleTarget target;
};

// Reads the options of a file-system command (the table decides whether
// -s and -g are among them); false when the line failed.
bool read_fs_options(Command& cmd, const OptionTable& options, FsOptions& fs) {
  // Dispatch order: the alias name, then the path letters, then -A/-N, and any other letter goes
  // to the shared rule options.
  return read_options(cmd, options, [&](int option, char* arg) {
    if (option == 'n') {
      // Stored before the repeat check; a repeat fails the line, so the stored value is never
      // used.
      fs.alias_name = arg;
      return first_time(cmd, option);
    }
    if (is_path_option(option)) return take_path_option(cmd, option, arg, fs.path);
    if (option == 'A' || option == 'N') return take_fs_access(cmd, option, arg, &fs.access);
    return take_rule_option(cmd, option, arg, fs.target);
  });
}

bool check_fs_target(Command& cmd, const FsOptions& fs) {
  return check_path_options(cmd, fs.path) && require_one_of(cmd, 'A', 'N');
}

}  // namespace

void cmd_fsrulealias(Command& cmd) {
  // An alias line cannot begin with "%", unlike a rule line, which keeps the flag on the rule.
  if (cmd.disabled) {
    report("Line %d: Error: '%s' command cannot be disabled\n", cmd.reader.line, "fsrulealias");
    return;
  }
  FsOptions fs;
  if (!read_fs_options(cmd, kFsrulealiasOptions, fs)) return;
  // The alias name is checked before the path and access, which decides which message a line with
  // several problems gets.
  if (!require_given(cmd, 'n')) return;
  if (!check_fs_target(cmd, fs)) return;

  // Owned here until AP_Add; release hands it over to the alias array.
  auto alias = std::make_unique<conf_fsalias_t>();
  alias->alias_name = fs.alias_name;
  fill_fspath(fs.path, fs.access, fs.target, &alias->target);
  AP_Add(&cmd.conf.fs_aliases, alias.release());
}

namespace {

// One rule per alias of that name, in file order; false when there is none.
bool add_rules_from_aliases(Command& cmd, const char* alias_name, conf_site_t* site,
                            conf_group_t* group) {
  // Each fsrulealias line with this name adds one rule, so an alias defined on three lines gives
  // three rules. Only aliases added by earlier lines can match.
  bool found = false;
  ARRAY_PTR& aliases = cmd.conf.fs_aliases;
  for (int i = 0; i < aliases.num; ++i) {
    const auto* alias = static_cast<const conf_fsalias_t*>(aliases.data[i]);
    if (alias->alias_name != alias_name) continue;
    auto rule = std::make_unique<conf_fsrule_t>();
    // Copies the alias's path, access and log settings; the disabled flag comes from this line,
    // not from the alias.
    rule->target = alias->target;
    rule->site = site;
    rule->group = group;
    rule->alias_name = alias_name;
    rule->disabled = cmd.disabled;
    AP_Add(&cmd.conf.fs_rules, rule.release());
    found = true;
  }
  return found;
}

// With --alias_name the path and log settings come from the aliases.
bool check_alias_form(Command& cmd) {
  // Only the path and log letters are refused; -s and -g stay allowed because the rule takes its
  // site and group from this line. -A and -N are not in the list, and their value goes unused
  // because the target is copied from the alias.
  for (const int option : {'f', 'd', 'e', 'R', 'l', 't'}) {
    if (cmd.seen.test(option)) {
      report("Line %d: Error: --%s is unexpected with --%s\n", cmd.reader.line,
             cmd.options->name_of(option), "alias_name");
      return false;
    }
  }
  return true;
}

}  // namespace

void cmd_fsaccessrule(Command& cmd) {
  FsOptions fs;
  if (!read_fs_options(cmd, kFsaccessruleOptions, fs)) return;
  conf_site_t* site = nullptr;
  conf_group_t* group = nullptr;

  if (fs.alias_name != nullptr) {
    if (!check_alias_form(cmd)) return;
    // Site and group are resolved before the aliases are searched, so an unknown site is reported
    // first and no rule is added.
    if (!resolve_site_and_group(cmd, fs.target.site, fs.target.group, &site, &group)) return;
    if (!add_rules_from_aliases(cmd, fs.alias_name, site, group)) {
      report("Line %d: Error: command \"%s\" is missing for --%s \"%s\"\n", cmd.reader.line,
             "fsrulealias", "alias_name", fs.alias_name);
    }
    return;
  }

  // Direct form: path and access are checked before the site and group.
  if (!check_fs_target(cmd, fs)) return;
  if (!resolve_site_and_group(cmd, fs.target.site, fs.target.group, &site, &group)) return;
  auto rule = std::make_unique<conf_fsrule_t>();
  fill_fspath(fs.path, fs.access, fs.target, &rule->target);
  rule->site = site;
  rule->group = group;
  rule->disabled = cmd.disabled;
  AP_Add(&cmd.conf.fs_rules, rule.release());
}

namespace {

const OptionTable kNetaccessruleOptions{
    switch_option("incoming", 'I'), switch_option("outgoing", 'O'), kIpOption, kPortOption, kFileOption,
    kSiteOption, kGroupOption, kAllowOption, kDenyOption, kLogLevelOption, kLogToOption,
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
  // "80" gives 80 to 80; "8080:80" is read as 8080 and 80 and then swapped to 80 to 8080; a 0 on
  // either side fails. The colon is cut and put back the same way as in parse_network.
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
  // Created before the options are read so the handlers can fill it; any return before AP_Add
  // frees it.
  auto rule = std::make_unique<conf_netrule_t>();
  rule->disabled = cmd.disabled;
  RuleTarget target;

  const bool read = read_options(cmd, kNetaccessruleOptions, [&](int option, char* arg) {
    switch (option) {
      case 'I':
      case 'O':
        // Set before the pair check; if that check fails, the line ends and the value is never
        // used.
        rule->outgoing = option == 'O';
        return first_of_pair(cmd, option, 'I', 'O');
      case 'A':
      case 'N':
        rule->allow = option == 'A';
        return first_of_pair(cmd, option, 'A', 'N');
      case 'i': return first_time(cmd, option) && parse_network(cmd, arg, &rule->ip, &rule->prefix_len);
      case 'p':
        return first_time(cmd, option) && parse_port_range(cmd, arg, &rule->port_low, &rule->port_high);
      case 'f':
        // Only an absolute path passes; -f with -i or -p is refused later by
        // require_file_or_address.
        rule->file = arg;
        return first_time(cmd, option) && require_absolute(cmd, arg, "file");
      default: return take_rule_option(cmd, option, arg, target);
    }
  });
  if (!read) return;

  // Order of checks: direction, then file or address, then allow or deny, then site and group; the
  // first failure is the only one reported.
  if (!require_one_of(cmd, 'I', 'O')) return;
  if (!require_file_or_address(cmd)) return;
  if (!require_one_of(cmd, 'A', 'N')) return;
  if (!apply_rule_target(cmd, target, *rule)) return;
  AP_Add(&cmd.conf.net_rules, rule.release());
}

namespace {

const OptionTable kDbaccessruleOptions{
    kDbNameOption, kFileOption,  kDirectoryOption, kExtensionOption, kRecursiveOption, kSiteOption,
    kGroupOption,  kAllowOption, kDenyOption,      kLogLevelOption,  kLogToOption,
};

}  // namespace

void cmd_dbaccessrule(Command& cmd) {
  auto rule = std::make_unique<conf_dbrule_t>();
  rule->disabled = cmd.disabled;
  PathOptions path;
  RuleTarget target;

  const bool read = read_options(cmd, kDbaccessruleOptions, [&](int option, char* arg) {
    if (option == 'n') {
      if (!first_time(cmd, option)) return false;
      // The db is looked up while options are read, so it must come from an earlier adddb line; an
      // unknown name ends the line at once.
      rule->db = find_db(cmd.conf, arg);
      if (rule->db != nullptr) return true;
      report("Line %d: Error: db '%s' is not defined\n", cmd.reader.line, arg);
      return false;
    }
    if (is_path_option(option)) return take_path_option(cmd, option, arg, path);
    if (option == 'A' || option == 'N') {
      rule->allow = option == 'A';
      return first_of_pair(cmd, option, 'A', 'N');
    }
    return take_rule_option(cmd, option, arg, target);
  });
  if (!read) return;

  if (!require_given(cmd, 'n')) return;
  if (!check_path_options(cmd, path)) return;
  if (!require_one_of(cmd, 'A', 'N')) return;
  if (!apply_rule_target(cmd, target, *rule)) return;
  // The path fields are written only after every check has passed.
  store_path(path, &rule->path, &rule->is_directory, &rule->extension, &rule->recursive);
  AP_Add(&cmd.conf.db_rules, rule.release());
}

namespace {

// No path options here, so 'R' means --routine, not --recursive, and 'A' takes privilege tokens.
const OptionTable kDbaccessrule2Options{
    kDbNameOption,
    kSiteOption,
    kGroupOption,
    with_argument("database", 'D'),
    with_argument("table", 'T'),
    with_argument("column", 'C'),
    with_argument("view", 'V'),
    with_argument("routine", 'R'),
    kAccessOption,
    kNoAccessOption,
    kLogLevelOption,
    kLogToOption,
};

// Returns -1 for any letter that does not name an object, so the option handler falls through to
// the other options.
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

// Case matters: 'D' is DROP but 'd' is DELETE, 'I' is INDEX but 'i' is INSERT, and 'S' is SHOW but
// 's' is SELECT. So "si" gives SELECT|INSERT.
constexpr LetterBit kAccessTokens[] = {
    {'A', CONF_PRIV_FULL},   {'c', CONF_PRIV_CREATE}, {'D', CONF_PRIV_DROP},  {'a', CONF_PRIV_ALTER},
    {'d', CONF_PRIV_DELETE}, {'I', CONF_PRIV_INDEX},  {'i', CONF_PRIV_INSERT}, {'s', CONF_PRIV_SELECT},
    {'u', CONF_PRIV_UPDATE}, {'S', CONF_PRIV_SHOW},   {'x', CONF_PRIV_EXECUTE},
};

bool parse_access_tokens(Command& cmd, const char* arg, unsigned* privileges) {
  // For "sz", 'z' is reported and *privileges is left as it was.
  const char unknown = letters_to_bits(arg, kAccessTokens, privileges);
  if (unknown == '\0') return true;
  report("Line %d: Error: Unknown access token: %c\n", cmd.reader.line, unknown);
  return false;
}

// Shifts 1 by the type's value, so every CONF_OBJECT_* value must be below the bit width of
// unsigned.
constexpr unsigned bit_of(unsigned object_type) { return 1u << object_type; }

// Which objects each privilege applies to, in the order they are checked.
struct PrivilegeScope {
  unsigned privilege;
  unsigned objects;  // bit_of(object type) set for each allowed type
  const char* message;
};

// Only the first scope that fails is reported: "sx" on a table passes SELECT and then fails
// EXECUTE with the routines message.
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
  // The full-access token must stand alone and is only valid on a database: "As" fails, and so
  // does "A" with --table.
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
  // CONF_PRIV_FULL has no scope entry, so the loop lets it through; with -N the privileges are 0
  // and every scope passes.
  for (const PrivilegeScope& scope : kPrivilegeScopes) {
    if ((*privileges & scope.privilege) != 0 && (scope.objects & bit_of(object_type)) == 0) {
      report(scope.message, line);
      return false;
    }
  }
  // The rewrite to CREATE_VIEW comes after the scope check, because that check accepts CREATE on
  // views.
  if (object_type == CONF_OBJECT_VIEW && (*privileges & CONF_PRIV_CREATE) != 0)
    *privileges = (*privileges & ~CONF_PRIV_CREATE) | CONF_PRIV_CREATE_VIEW;
  return true;
}

}  // namespace

void cmd_dbaccessrule2(Command& cmd) {
  auto rule = std::make_unique<conf_dbobjrule_t>();
  rule->disabled = cmd.disabled;
  RuleTarget target;
  // The object letters never mark cmd.seen, so this flag is what tracks them; two of them, or the
  // same one twice, are reported as given more than once.
  bool object_given = false;

  const bool read = read_options(cmd, kDbaccessrule2Options, [&](int option, char* arg) {
    const int object_type = object_type_of(option);
    if (object_type >= 0) {
      if (object_given) {
        report("Line %d: Error: object_type is specified more than once\n", cmd.reader.line);
        return false;
      }
      object_given = true;
      rule->object_type = static_cast<unsigned>(object_type);
      rule->object_name = arg;
      return true;
    }
    if (option == 'n') {
      // db_name is only a name here; the db itself is looked up after all checks pass.
      rule->db_name = arg;
      return first_time(cmd, option);
    }
    if (option == 'A' || option == 'N') {
      // The tokens are parsed only for -A; -N leaves the privileges at 0.
      return first_of_pair(cmd, option, 'A', 'N') &&
             (option == 'N' || parse_access_tokens(cmd, arg, &rule->privileges));
    }
    return take_rule_option(cmd, option, arg, target);
  });
  if (!read) return;

  if (!require_given(cmd, 'n')) return;
  if (!object_given) {
    report("Line %d: Error: one of --%s,--%s,--%s,--%s, or --%s must be specified\n", cmd.reader.line,
           "database", "table", "column", "view", "routine");
    return;
  }
  // Here site and group are resolved before -A/-N is required, the reverse of the other rule
  // commands, which changes which message a line with several problems gets.
  if (!apply_rule_target(cmd, target, *rule)) return;
  if (!require_one_of(cmd, 'A', 'N')) return;
  if (!check_privileges(cmd, rule->object_type, &rule->privileges)) return;
  // find_db gives null for a name no adddb line defined; the rule is still added, with the name
  // kept in db_name.
  rule->db = find_db(cmd.conf, rule->db_name.c_str());
  AP_Add(&cmd.conf.db_object_rules, rule.release());
}

}  // namespace legacy_conf
