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

constexpr velmont_option kAddsiteOptions[] = {
    {"site", velmont_required_argument, nullptr, 's'},
    {"fs_protect", velmont_no_argument, nullptr, 'F'},
    {"filter_stat", velmont_no_argument, nullptr, 'Y'},
    {"net_protect", velmont_no_argument, nullptr, 'N'},
    {"allow_non_tcp", velmont_no_argument, nullptr, 'X'},
    {"db_protect", velmont_no_argument, nullptr, 'D'},
    {"db_protect2", velmont_no_argument, nullptr, 'W'},
    {"http_request_filters", velmont_no_argument, nullptr, 'Z'},
    {"test_mode", velmont_no_argument, nullptr, 'T'},
    {"log_level", velmont_required_argument, nullptr, 'l'},
    {"log_to", velmont_required_argument, nullptr, 't'},
    {"cookie_tampering", velmont_no_argument, nullptr, 'K'},
    {"email", velmont_required_argument, nullptr, 'e'},
    {"use_default", velmont_no_argument, nullptr, 'U'},
    {"pci_compliance", velmont_no_argument, nullptr, 'P'},
    {"check_session", velmont_no_argument, nullptr, 'S'},
    {"blocked_time", velmont_required_argument, nullptr, 'b'},
    {"page_interval", velmont_required_argument, nullptr, 'i'},
    {"request_count", velmont_required_argument, nullptr, 'r'},
    {"log", velmont_no_argument, nullptr, OPT_LOG},
    {"default_action", velmont_required_argument, nullptr, OPT_DEFAULT_ACTION},
    {"error_handling_type", velmont_required_argument, nullptr, OPT_ERROR_HANDLING_TYPE},
    {"http_status", velmont_required_argument, nullptr, OPT_HTTP_STATUS},
    {"redirect_url", velmont_required_argument, nullptr, OPT_REDIRECT_URL},
    {"custom_error_page", velmont_required_argument, nullptr, OPT_CUSTOM_ERROR_PAGE},
    {"check_url_encoding", velmont_no_argument, nullptr, OPT_CHECK_URL_ENCODING},
    {"check_byte_range", velmont_no_argument, nullptr, OPT_CHECK_BYTE_RANGE},
    {"low", velmont_required_argument, nullptr, OPT_LOW},
    {"high", velmont_required_argument, nullptr, OPT_HIGH},
    {nullptr, 0, nullptr, 0},
};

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
  if (!parse_decimal(arg, 0, 255, &number)) {
    report("Line %d '%s' is out of valid range '0-255'\n", cmd.reader.line, arg);
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}

// A switch that may be given once: sets *field to 1.
bool take_flag_once(Command& cmd, SeenOptions& seen, int option, const char* name, unsigned* field) {
  if (!first_time(cmd, seen, option, name)) return false;
  *field = 1;
  return true;
}

bool take_protect(Command& cmd, SeenOptions& seen, int option, const char* name, unsigned bit,
                  conf_site_t& site) {
  if (!first_time(cmd, seen, option, name)) return false;
  site.protect |= bit;
  return true;
}

// Applies one addsite option; false ends the command.
bool take_addsite_option(Command& cmd, SeenOptions& seen, int option, char* arg, conf_site_t& site) {
  switch (option) {
    case 's':
      if (!first_time(cmd, seen, option, "site")) return false;
      site.name = strlwr(arg);
      return true;
    case 'F': return take_protect(cmd, seen, option, "fs_protect", CONF_PROTECT_FS, site);
    case 'N': return take_protect(cmd, seen, option, "net_protect", CONF_PROTECT_NET, site);
    case 'D': return take_protect(cmd, seen, option, "db_protect", CONF_PROTECT_DB, site);
    case 'W': return take_protect(cmd, seen, option, "db_protect2", CONF_PROTECT_DB2, site);
    case 'Y': return take_flag_once(cmd, seen, option, "filter_stat", &site.filter_stat);
    case 'X': return take_flag_once(cmd, seen, option, "allow_non_tcp", &site.allow_non_tcp);
    case 'Z': return take_flag_once(cmd, seen, option, "http_request_filters", &site.http_request_filters);
    case 'T': return take_flag_once(cmd, seen, option, "test_mode", &site.test_mode);
    case 'U': return take_flag_once(cmd, seen, option, "use_default", &site.use_default);
    case 'P': return take_flag_once(cmd, seen, option, "pci_compliance", &site.pci_compliance);
    case 'l':
      return first_time(cmd, seen, option, "log_level") && parse_log_level(cmd, arg, &site.log_level);
    case 't':
      return first_time(cmd, seen, option, "log_to") && parse_log_to(arg, &site.log_to);
    case 'e':
      if (!first_time(cmd, seen, option, "email")) return false;
      site.email = strlwr(arg);
      return true;
    case 'K': site.cookie_tampering = 1; return true;
    case 'S': site.check_session = 1; return true;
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

void cmd_addsite(Command& cmd) {
  auto site = std::make_unique<conf_site_t>();
  site->request_count = cmd.conf.request_count;
  site->page_interval = cmd.conf.page_interval;
  site->blocked_time = cmd.conf.blocked_time;
  site->check_session = cmd.conf.check_session;
  site->disabled = cmd.disabled ? 1 : 0;

  SeenOptions seen;
  start_options(cmd);
  for (int option; (option = next_option(cmd, "s:FYNXDWZTl:t:Ke:UPSb:i:r:", kAddsiteOptions)) != -1;) {
    if (option == '?' || option == ':') return;
    if (!take_addsite_option(cmd, seen, option, velmont_optarg, *site)) return;
  }
  if (!require_given(cmd, seen.test('s'), "site")) return;

  int index = 0;
  if (SAP_Insert(&cmd.conf.sites, site.get(), &index) != 1) {
    report("Line %d: site '%s' is already defined\n", cmd.reader.line, site->name.c_str());
    return;
  }
  site.release();
}

namespace {

constexpr velmont_option kAddgroupOptions[] = {
    {"group", velmont_required_argument, nullptr, 'g'},
    {"site", velmont_required_argument, nullptr, 's'},
    {"cookies", velmont_required_argument, nullptr, 'c'},
    {"headers", velmont_required_argument, nullptr, 'h'},
    {"referer", velmont_required_argument, nullptr, 'r'},
    {"login_entry_point", velmont_required_argument, nullptr, 'L'},
    {"session_cookie", velmont_required_argument, nullptr, 'C'},
    {nullptr, 0, nullptr, 0},
};

// Long name of each addgroup option and the group field it fills.
const char* addgroup_option_name(int option) {
  for (const velmont_option* o = kAddgroupOptions; o->name != nullptr; ++o) {
    if (o->val == option) return o->name;
  }
  return nullptr;
}

std::string* addgroup_field(conf_group_t& group, int option) {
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

void cmd_addgroup(Command& cmd) {
  auto group = std::make_unique<conf_group_t>();
  group->disabled = cmd.disabled ? 1 : 0;
  conf_site_t* site = nullptr;

  SeenOptions seen;
  start_options(cmd);
  for (int option; (option = next_option(cmd, "g:s:c:h:r:L:C:", kAddgroupOptions)) != -1;) {
    if (option == '?' || option == ':') return;
    const char* name = addgroup_option_name(option);
    if (name == nullptr) {
      report_unknown_argument(cmd, option);
      return;
    }
    if (!first_time(cmd, seen, option, name)) return;
    if (option == 's') {
      const char* site_name = strlwr(velmont_optarg);
      site = find_site(cmd.conf, site_name);
      if (site == nullptr) {
        report("Line %d: Error: \"%s\" command is missing for site \"%s\"\n", cmd.reader.line,
               "addsite", site_name);
        return;
      }
    } else {
      *addgroup_field(*group, option) = velmont_optarg;
    }
  }
  if (!require_given(cmd, seen.test('g'), "group")) return;
  if (!require_given(cmd, seen.test('s'), "site")) return;

  int index = 0;
  if (SAP_Insert(&site->groups, group.get(), &index) != 1) {
    report("Line %d: Group '%s' already exists\n", cmd.reader.line, group->name.c_str());
    return;
  }
  if (!group->login_entry_point.empty()) site->has_login_entry_point = 1;
  group.release();
}

namespace {

constexpr velmont_option kSetoptsOptions[] = {
    {"remotelog", velmont_required_argument, nullptr, 'r'},
    {"log_level", velmont_required_argument, nullptr, 'l'},
    {"log_to", velmont_required_argument, nullptr, 't'},
    {"logdir_size_limit", velmont_required_argument, nullptr, 'm'},
    {"test_mode", velmont_no_argument, nullptr, 'T'},
    {"request_count", velmont_required_argument, nullptr, 'U'},
    {"page_interval", velmont_required_argument, nullptr, 'Q'},
    {"blocked_time", velmont_required_argument, nullptr, 'P'},
    {"max_conn", velmont_required_argument, nullptr, 'M'},
    {"check_session", velmont_no_argument, nullptr, 'S'},
    {"syslog_facility", velmont_required_argument, nullptr, 'f'},
    {"syslog_level", velmont_required_argument, nullptr, 'L'},
    {"syslog_pid", velmont_no_argument, nullptr, 'p'},
    {"nowebgui", velmont_no_argument, nullptr, 'n'},
    {nullptr, 0, nullptr, 0},
};

constexpr unsigned long kMaxLogdirSizeLimit = 2147483647;

// The global options one setopts line names; the rest fall back to defaults.
struct GlobalOptions {
  bool log_level_given = false, log_to_given = false;
  unsigned log_level = 0, log_to = 0;
  unsigned test_mode = 0, logdir_size_limit = 0;
  unsigned request_count = 0, page_interval = 0, blocked_time = 0, max_conn = 0, check_session = 0;
  std::string remotelog;
  int syslog_facility = 8;  // LOG_USER
  int syslog_level = 6;     // LOG_INFO
  unsigned syslog_pid = 0, nowebgui = 0;
};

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

bool take_setopts_option(Command& cmd, bool* remotelog_seen, int option, char* arg,
                         GlobalOptions& options) {
  switch (option) {
    case 'r':
      if (*remotelog_seen) {
        report("Line %d: Error: 'remotelog address' is specified more than once\n", cmd.reader.line);
        return false;
      }
      *remotelog_seen = true;
      options.remotelog = strlwr(arg);
      return true;
    case 'l':
      options.log_level_given = true;
      return parse_log_level(cmd, arg, &options.log_level);
    case 't':
      options.log_to_given = true;
      return parse_log_to(arg, &options.log_to);
    case 'm': {
      unsigned long limit = 0;
      if (!parse_decimal(arg, 1, kMaxLogdirSizeLimit, &limit)) {
        report("Line %d: Error: --%s is out of range (1-%d)\n", cmd.reader.line, "logdir_size_limit",
               static_cast<int>(kMaxLogdirSizeLimit));
        return false;
      }
      options.logdir_size_limit = static_cast<unsigned>(limit);
      return true;
    }
    case 'T': options.test_mode = 1; return true;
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

void apply_global_options(conf_t& conf, const GlobalOptions& options) {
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
  if (cmd.reader.setopts_seen) {
    report("Line %d: Error: command \"%s\" is specified more than once\n", cmd.reader.line, "setopts");
    return;
  }
  cmd.reader.setopts_seen = true;

  GlobalOptions options;
  bool remotelog_seen = false;
  start_options(cmd);
  for (int option; (option = next_option(cmd, "r:l:t:zm:TU:Q:P:M:Sf:L:pn", kSetoptsOptions)) != -1;) {
    if (option == '?' || option == ':') return;
    if (!take_setopts_option(cmd, &remotelog_seen, option, velmont_optarg, options)) return;
  }
  apply_global_options(cmd.conf, options);
}

}  // namespace legacy_conf
