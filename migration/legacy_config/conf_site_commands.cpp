// The site commands of the legacy configuration: addsite, addgroup and the
// global options of setopts.
//
// A site takes the session-protection numbers of the global options that
// hold when its line is read, so a setopts line further down does not change
// it. setopts is allowed once per file and applies only when its whole line
// is valid.
#include <cstring>
#include <memory>

#include "migration/legacy_config/conf_command.h"
#include "migration/legacy_config/conf_strings.h"
#include "migration/legacy_config/syslog_names.h"

namespace legacy_conf {
namespace {

// Turns addsite, addgroup and setopts lines into configuration records. Each command runs
// read_options over its OptionTable with a lambda that applies one option and returns false to end
// the line; take_addsite_option and take_setopts_option do the per-option work. A site or group is
// built in a unique_ptr and given to insert_sorted only after the whole line passed. addgroup
// needs its -s site to exist already, so the addsite line must come before it. setopts parses into
// a GlobalOptions and copies it into conf in one step. The enum numbers the long-only options
// upward from LONG_ONLY_BASE, one per case of take_addsite_option.
enum : int {
  OPT_LOG = LONG_ONLY_BASE,
  OPT_DEFAULT_ACTION,
  OPT_ERROR_HANDLING_TYPE,
  OPT_HTTP_STATUS,
  OPT_REDIRECT_URL,
  OPT_CUSTOM_ERROR_PAGE,
  OPT_CHECK_URL_ENCODING,
  OPT_CHECK_BYTE_RANGE,
  OPT_LOW,
  OPT_HIGH,
};

// The letter or OPT_ value of each entry is the case label take_addsite_option handles it under.
const OptionTable kAddsiteOptions{
    kSiteOption,
    switch_option("fs_protect", 'F'),
    switch_option("filter_stat", 'Y'),
    switch_option("net_protect", 'N'),
    switch_option("allow_non_tcp", 'X'),
    switch_option("db_protect", 'D'),
    switch_option("db_protect2", 'W'),
    switch_option("http_request_filters", 'Z'),
    switch_option("test_mode", 'T'),
    kLogLevelOption,
    kLogToOption,
    switch_option("cookie_tampering", 'K'),
    with_argument("email", 'e'),
    switch_option("use_default", 'U'),
    switch_option("pci_compliance", 'P'),
    switch_option("check_session", 'S'),
    with_argument("blocked_time", 'b'),
    with_argument("page_interval", 'i'),
    with_argument("request_count", 'r'),
    switch_option("log", OPT_LOG),
    with_argument("default_action", OPT_DEFAULT_ACTION),
    with_argument("error_handling_type", OPT_ERROR_HANDLING_TYPE),
    with_argument("http_status", OPT_HTTP_STATUS),
    with_argument("redirect_url", OPT_REDIRECT_URL),
    with_argument("custom_error_page", OPT_CUSTOM_ERROR_PAGE),
    switch_option("check_url_encoding", OPT_CHECK_URL_ENCODING),
    switch_option("check_byte_range", OPT_CHECK_BYTE_RANGE),
    with_argument("low", OPT_LOW),
    with_argument("high", OPT_HIGH),
};

// Pairs a keyword accepted on the line with the number stored for it.
struct WordValue {
  const char* word;
  unsigned value;
};

constexpr WordValue kDefaultActions[] = {
    {"deny", CONF_ACTION_DENY},
    {"allow", CONF_ACTION_ALLOW},
    {"pass", CONF_ACTION_PASS},
    {"redirect", CONF_ACTION_REDIRECT},
};

constexpr WordValue kErrorHandlingTypes[] = {
    {"http_status", CONF_ERROR_HTTP_STATUS},
    {"http_status_and_custom_error_page", CONF_ERROR_HTTP_STATUS_AND_CUSTOM_PAGE},
    {"redirect", CONF_ERROR_REDIRECT},
};

// Exact, case-sensitive match tried in table order: default_action "allow" stores
// CONF_ACTION_ALLOW, while "Allow" matches no entry and is reported as an illegal value.
template <size_t N>
bool parse_word(Command& cmd, const WordValue (&table)[N], const char* option, const char* arg,
                unsigned* value) {
  for (const WordValue& entry : table) {
    if (std::strcmp(entry.word, arg) == 0) {
      *value = entry.value;
      return true;
    }
  }
  report("Line %d: Error: %s has illegal value '%s'\n", cmd.reader.line, option, arg);
  return false;
}

bool parse_byte(Command& cmd, const char* arg, int* value) {
  unsigned long number = 0;
  // Bounds are inclusive, as the message says: "255" gives 255, while "256" fails and leaves
  // *value untouched.
  if (!parse_decimal(arg, 0, 255, &number)) {
    report("Line %d '%s' is out of valid range '0-255'\n", cmd.reader.line, arg);
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}

// A switch that may be given once: sets *field to 1.
bool take_flag_once(Command& cmd, int option, unsigned* field) {
  if (!first_time(cmd, option)) return false;
  *field = 1;
  return true;
}

// Protection switches OR their bit into site.protect, so -F with -N leaves both bits set; each may
// appear once.
bool take_protect(Command& cmd, int option, unsigned bit, conf_site_t& site) {
  if (!first_time(cmd, option)) return false;
  site.protect |= bit;
  return true;
}

// Applies one addsite option; false ends the command.
bool take_addsite_option(Command& cmd, int option, char* arg, conf_site_t& site) {
  switch (option) {
    case 's':
      if (!first_time(cmd, option)) return false;
      // strlwr lowers arg in place and returns it, so "MySite" is stored as "mysite"; addgroup
      // lowers its -s the same way before find_site.
      site.name = strlwr(arg);
      return true;
    case 'F': return take_protect(cmd, option, CONF_PROTECT_FS, site);
    case 'N': return take_protect(cmd, option, CONF_PROTECT_NET, site);
    case 'D': return take_protect(cmd, option, CONF_PROTECT_DB, site);
    case 'W': return take_protect(cmd, option, CONF_PROTECT_DB2, site);
    case 'Y': return take_flag_once(cmd, option, &site.filter_stat);
    case 'X': return take_flag_once(cmd, option, &site.allow_non_tcp);
    case 'Z': return take_flag_once(cmd, option, &site.http_request_filters);
    case 'T': return take_flag_once(cmd, option, &site.test_mode);
    case 'U': return take_flag_once(cmd, option, &site.use_default);
    case 'P': return take_flag_once(cmd, option, &site.pci_compliance);
    case 'l': return first_time(cmd, option) && parse_log_level(cmd, arg, &site.log_level);
    case 't': return first_time(cmd, option) && parse_log_to(arg, &site.log_to);
    case 'e':
      if (!first_time(cmd, option)) return false;
      site.email = strlwr(arg);
      return true;
    // From here on there is no first_time check: these options may repeat, and the last one on the
    // line stands, e.g. -b 10 -b 30 keeps the value read from 30.
    case 'K': site.cookie_tampering = 1; return true;
    case 'S': site.check_session = 1; return true;
    // These overwrite the setopts values that cmd_addsite copied in before reading the line.
    case 'b': site.blocked_time = read_decimal(arg); return true;
    case 'i': site.page_interval = read_decimal(arg); return true;
    case 'r': site.request_count = read_decimal(arg); return true;
    case OPT_LOG: site.log = 1; return true;
    case OPT_DEFAULT_ACTION:
      return parse_word(cmd, kDefaultActions, "default_action", arg, &site.default_action);
    case OPT_ERROR_HANDLING_TYPE:
      return parse_word(cmd, kErrorHandlingTypes, "error_handling_type", arg,
                        &site.error_handling_type);
    case OPT_HTTP_STATUS: site.http_status = static_cast<int>(read_decimal(arg)); return true;
    case OPT_REDIRECT_URL: site.redirect_url = arg; return true;
    case OPT_CUSTOM_ERROR_PAGE: site.custom_error_page = arg; return true;
    case OPT_CHECK_URL_ENCODING: site.check_url_encoding = 1; return true;
    case OPT_CHECK_BYTE_RANGE: site.check_byte_range = 1; return true;
    case OPT_LOW: return parse_byte(cmd, arg, &site.low);
    case OPT_HIGH: return parse_byte(cmd, arg, &site.high);
    default:
      report_unknown_argument(cmd, option);
      return false;
  }
}

}  // namespace

// Any early return drops the unfinished site together with its unique_ptr, so conf only ever sees
// complete lines.
void cmd_addsite(Command& cmd) {
  auto site = std::make_unique<conf_site_t>();
  // These four are defaults only; -b, -i, -r and -S on the same line overwrite them.
  site->request_count = cmd.conf.request_count;
  site->page_interval = cmd.conf.page_interval;
  site->blocked_time = cmd.conf.blocked_time;
  site->check_session = cmd.conf.check_session;
  site->disabled = cmd.disabled;

  const bool read = read_options(cmd, kAddsiteOptions, [&](int option, char* arg) {
    return take_addsite_option(cmd, option, arg, *site);
  });
  // -s is the one option addsite requires.
  if (!read || !require_given(cmd, 's')) return;
  // A false return from insert_sorted is reported as the site name already being defined.
  if (!insert_sorted(cmd.conf.sites, site))
    report("Line %d: site '%s' is already defined\n", cmd.reader.line, site->name.c_str());
}

namespace {

const OptionTable kAddgroupOptions{
    kGroupOption,
    kSiteOption,
    with_argument("cookies", 'c'),
    with_argument("headers", 'h'),
    with_argument("referer", 'r'),
    with_argument("login_entry_point", 'L'),
    with_argument("session_cookie", 'C'),
};

// The group field each addgroup option but -s fills.
std::string* addgroup_field(conf_group_t& group, int option) {
  // -s has no field here because it picks the site the group is added to.
  switch (option) {
    case 'g': return &group.name;
    case 'c': return &group.cookies;
    case 'h': return &group.headers;
    case 'r': return &group.referer;
    case 'L': return &group.login_entry_point;
    case 'C': return &group.session_cookie;
    default: return nullptr;
  }
}

}  // namespace

// The group goes into the groups array of the site named by -s, not into conf itself.
void cmd_addgroup(Command& cmd) {
  auto group = std::make_unique<conf_group_t>();
  group->disabled = cmd.disabled;
  // Stays null until -s names a site that find_site finds.
  conf_site_t* site = nullptr;

  const bool read = read_options(cmd, kAddgroupOptions, [&](int option, char* arg) {
    // An option that kAddgroupOptions does not name is reported before addgroup_field is reached.
    if (kAddgroupOptions.name_of(option) == nullptr) {
      report_unknown_argument(cmd, option);
      return false;
    }
    // Every addgroup option, -s included, may be given once.
    if (!first_time(cmd, option)) return false;
    if (option != 's') {
      *addgroup_field(*group, option) = arg;
      return true;
    }
    // Lowered like the -s of addsite, so "MySite" finds a site added as "mysite".
    const char* site_name = strlwr(arg);
    site = find_site(cmd.conf, site_name);
    // The 's' branch returns true only when find_site found the site; a site with no earlier
    // addsite line fails the line here.
    if (site != nullptr) return true;
    report("Line %d: Error: \"%s\" command is missing for site \"%s\"\n", cmd.reader.line, "addsite",
           site_name);
    return false;
  });
  // -g and -s are both required.
  if (!read || !require_given(cmd, 'g') || !require_given(cmd, 's')) return;

  // Read before the insert and applied after it, so the site is marked only once the group has
  // been added; a duplicate group leaves the site unchanged.
  const bool has_login_entry_point = !group->login_entry_point.empty();
  // Group names only need to be unique within their own site's array.
  if (!insert_sorted(site->groups, group)) {
    report("Line %d: Group '%s' already exists\n", cmd.reader.line, group->name.c_str());
    return;
  }
  if (has_login_entry_point) site->has_login_entry_point = 1;
}

namespace {

// Most setopts options have no repeat check; only -r is guarded, by a flag local to the line.
const OptionTable kSetoptsOptions{
    with_argument("remotelog", 'r'),
    kLogLevelOption,
    kLogToOption,
    switch_option(nullptr, 'z'),  // accepted by the parser, handled by nobody
    with_argument("logdir_size_limit", 'm'),
    switch_option("test_mode", 'T'),
    with_argument("request_count", 'U'),
    with_argument("page_interval", 'Q'),
    with_argument("blocked_time", 'P'),
    with_argument("max_conn", 'M'),
    switch_option("check_session", 'S'),
    with_argument("syslog_facility", 'f'),
    with_argument("syslog_level", 'L'),
    switch_option("syslog_pid", 'p'),
    switch_option("nowebgui", 'n'),
};

// 2147483647 is the largest int, which lets the range message print it through %d.
constexpr unsigned long kMaxLogdirSizeLimit = 2147483647;

// The global options one setopts line names; the rest fall back to defaults.
struct GlobalOptions {
  // The two _given flags mark the only options that keep conf's earlier value when omitted; every
  // other field reaches conf even if the line never named it.
  bool log_level_given = false, log_to_given = false;
  unsigned log_level = 0, log_to = 0;
  unsigned test_mode = 0, logdir_size_limit = 0;
  unsigned request_count = 0, page_interval = 0, blocked_time = 0, max_conn = 0, check_session = 0;
  std::string remotelog;
  int syslog_facility = 8;  // LOG_USER
  int syslog_level = 6;     // LOG_INFO
  unsigned syslog_pid = 0, nowebgui = 0;
};

// lookup signals an unknown name with a negative result, which is reported under the option's
// name; any result of 0 or more is stored as it is.
bool parse_syslog_name(Command& cmd, const char* option, const char* arg, int (*lookup)(const char*),
                       int* value) {
  const int number = lookup(arg);
  if (number < 0) {
    report("Line %d: Error: --%s has illegal value '%s'\n", cmd.reader.line, option, arg);
    return false;
  }
  *value = number;
  return true;
}

// Writes only into options; conf is not touched until the whole line has passed.
bool take_setopts_option(Command& cmd, bool* remotelog_seen, int option, char* arg,
                         GlobalOptions& options) {
  switch (option) {
    case 'r':
      // remotelog_seen belongs to one cmd_setopts call, so it counts repeats within the line.
      if (*remotelog_seen) {
        report("Line %d: Error: 'remotelog address' is specified more than once\n", cmd.reader.line);
        return false;
      }
      *remotelog_seen = true;
      options.remotelog = strlwr(arg);
      return true;
    case 'l':
      // The flag is set before parsing, but a failed parse drops the whole line, so a half-set
      // flag never reaches conf.
      options.log_level_given = true;
      return parse_log_level(cmd, arg, &options.log_level);
    case 't':
      options.log_to_given = true;
      return parse_log_to(arg, &options.log_to);
    case 'm': {
      unsigned long limit = 0;
      // Accepts 1 to 2147483647, so "0" is reported.
      if (!parse_decimal(arg, 1, kMaxLogdirSizeLimit, &limit)) {
        report("Line %d: Error: --%s is out of range (1-%d)\n", cmd.reader.line, "logdir_size_limit",
               static_cast<int>(kMaxLogdirSizeLimit));
        return false;
      }
      options.logdir_size_limit = static_cast<unsigned>(limit);
      return true;
    }
    case 'T': options.test_mode = 1; return true;
    // Repeats are allowed: -U 5 -U 9 keeps the value read from 9.
    case 'U': options.request_count = read_decimal(arg); return true;
    case 'Q': options.page_interval = read_decimal(arg); return true;
    case 'P': options.blocked_time = read_decimal(arg); return true;
    case 'M': options.max_conn = read_decimal(arg); return true;
    case 'S': options.check_session = 1; return true;
    case 'f':
      return parse_syslog_name(cmd, "syslog_facility", arg, get_syslog_facility_value,
                               &options.syslog_facility);
    case 'L':
      return parse_syslog_name(cmd, "syslog_level", arg, get_syslog_level_value, &options.syslog_level);
    case 'p': options.syslog_pid = 1; return true;
    case 'n': options.nowebgui = 1; return true;
    default:  // -z: accepted by the option string, handled by nobody
      report_unknown_argument(cmd, option);
      return false;
  }
}

// Copies one fully parsed setopts line into conf.
void apply_global_options(conf_t& conf, const GlobalOptions& options) {
  // Only the log level and the log destination survive when omitted; a setopts without -S clears
  // check_session, and one without -f resets the facility to 8.
  if (options.log_level_given) conf.log_level = options.log_level;
  if (options.log_to_given) conf.log_to = options.log_to;
  conf.test_mode = options.test_mode;
  conf.logdir_size_limit = options.logdir_size_limit;
  conf.request_count = options.request_count;
  conf.page_interval = options.page_interval;
  conf.blocked_time = options.blocked_time;
  conf.max_conn = options.max_conn;
  conf.check_session = options.check_session;
  conf.remotelog = options.remotelog;
  conf.syslog_facility = options.syslog_facility;
  conf.syslog_level = options.syslog_level;
  conf.syslog_pid = options.syslog_pid;
  conf.nowebgui = options.nowebgui;
}

}  // namespace

void cmd_setopts(Command& cmd) {
  // At most one setopts line per file; the flag sits on cmd.reader beside the other once-per-file
  // flags.
  if (cmd.reader.setopts_seen) {
    report("Line %d: Error: command \"%s\" is specified more than once\n", cmd.reader.line, "setopts");
    return;
  }
  // Set before the options are read, so a rejected setopts line still uses up the one allowed.
  cmd.reader.setopts_seen = true;

  GlobalOptions options;
  bool remotelog_seen = false;
  const bool read = read_options(cmd, kSetoptsOptions, [&](int option, char* arg) {
    return take_setopts_option(cmd, &remotelog_seen, option, arg, options);
  });
  // On failure conf stays exactly as it was, because options is only a staging copy.
  if (read) apply_global_options(cmd.conf, options);
}

}  // namespace legacy_conf
