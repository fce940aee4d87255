// Records of the legacy global configuration.
//
// One record per valid command line of the old "velmont.conf". Records own
// their strings (an empty string stands for an absent one) and are kept in
// pointer arrays whose free functions, defined here, delete them. A record
// that names a site, group or database points at that record; the arrays of
// the configuration own everything.
#pragma once

#include <cstdint>
#include <string>

#include "migration/common/arrayptr.h"

// log_to letters: l, s, e.
enum : unsigned { CONF_LOG_TO_LOCAL = 1, CONF_LOG_TO_SYSLOG = 2, CONF_LOG_TO_EMAIL = 4 };

// addsite protection switches.
enum : unsigned { CONF_PROTECT_FS = 1, CONF_PROTECT_NET = 2, CONF_PROTECT_DB = 4, CONF_PROTECT_DB2 = 8 };

// addsite --default_action.
enum : unsigned { CONF_ACTION_DENY = 0, CONF_ACTION_PASS = 1, CONF_ACTION_ALLOW = 2, CONF_ACTION_REDIRECT = 3 };

// addsite --error_handling_type.
enum : unsigned {
  CONF_ERROR_HTTP_STATUS = 0,
  CONF_ERROR_HTTP_STATUS_AND_CUSTOM_PAGE = 1,
  CONF_ERROR_REDIRECT = 2,
};

// fsrulealias / fsaccessrule --access letters r, w, x.
enum : unsigned { CONF_ACCESS_READ = 1, CONF_ACCESS_WRITE = 2, CONF_ACCESS_EXECUTE = 4 };

// dbaccessrule2 object kinds.
enum : unsigned {
  CONF_OBJECT_DATABASE = 0,
  CONF_OBJECT_TABLE = 1,
  CONF_OBJECT_COLUMN = 2,
  CONF_OBJECT_VIEW = 3,
  CONF_OBJECT_ROUTINE = 4,
};

// dbaccessrule2 privilege bits.
enum : unsigned {
  CONF_PRIV_FULL = 1,
  CONF_PRIV_CREATE = 2,
  CONF_PRIV_DROP = 4,
  CONF_PRIV_ALTER = 8,
  CONF_PRIV_DELETE = 16,
  CONF_PRIV_INDEX = 32,
  CONF_PRIV_INSERT = 64,
  CONF_PRIV_SELECT = 128,
  CONF_PRIV_UPDATE = 256,
  CONF_PRIV_CREATE_VIEW = 512,
  CONF_PRIV_SHOW = 1024,
  CONF_PRIV_EXECUTE = 2048,
};

// addgroup.
struct conf_group_t {
  std::string name;  // case kept
  std::string cookies, headers, referer, login_entry_point, session_cookie;
  unsigned disabled = 0;
};

// addsite.
struct conf_site_t {
  conf_site_t();
  ~conf_site_t();
  conf_site_t(const conf_site_t&) = delete;
  conf_site_t& operator=(const conf_site_t&) = delete;

  std::string name;     // lower-cased
  ARRAY_PTR groups;     // conf_group_t, sorted by name
  unsigned protect = 0;  // CONF_PROTECT_*
  unsigned filter_stat = 0, allow_non_tcp = 0, http_request_filters = 0, test_mode = 0;
  unsigned log_to = 0;  // CONF_LOG_TO_*
  unsigned log_level = 0;
  unsigned use_default = 0;
  unsigned disabled = 0;
  unsigned has_login_entry_point = 0;
  unsigned cookie_tampering = 0, pci_compliance = 0;
  unsigned request_count = 0, page_interval = 0, blocked_time = 0;  // from the global options
  unsigned check_session = 0;
  unsigned default_action = CONF_ACTION_DENY;
  unsigned log = 0;
  unsigned error_handling_type = CONF_ERROR_HTTP_STATUS;
  int http_status = 0;
  std::string redirect_url, custom_error_page;
  std::string email;  // lower-cased
  unsigned check_url_encoding = 0, check_byte_range = 0;
  int low = 0, high = 255;
};

// adddb: a database reached through a file or an IPv4 address and port.
struct conf_db_t {
  std::string db_name;  // case kept
  std::string file;     // absolute path, or empty
  uint32_t ip = 0;      // host order
  unsigned prefix_len = 32;
  unsigned port = 0;
  unsigned disabled = 0;
};

// The path part shared by file-system aliases and rules.
struct conf_fspath_t {
  std::string path;       // a directory path ends in "/"
  unsigned is_directory = 0;
  std::string extension;  // "*" for ANY, "" for NULL
  unsigned recursive = 0;
  unsigned access = 0;    // CONF_ACCESS_*
  unsigned log_to = 0;
  unsigned log_level = 0;
};

// fsrulealias.
struct conf_fsalias_t {
  std::string alias_name;
  conf_fspath_t target;
  unsigned disabled = 0;
};

// fsaccessrule.
struct conf_fsrule_t {
  conf_fspath_t target;
  conf_site_t* site = nullptr;
  conf_group_t* group = nullptr;
  std::string alias_name;  // alias the rule was made from, or empty
  unsigned disabled = 0;
};

// netaccessrule.
struct conf_netrule_t {
  unsigned outgoing = 0;  // 0 incoming
  unsigned allow = 0;     // 0 deny
  std::string file;
  uint32_t ip = 0;  // host order
  unsigned prefix_len = 32;
  unsigned port_low = 0, port_high = 0;
  conf_site_t* site = nullptr;
  conf_group_t* group = nullptr;
  unsigned log_to = 0, log_level = 0;
  unsigned disabled = 0;
};

// dbaccessrule.
struct conf_dbrule_t {
  conf_db_t* db = nullptr;
  std::string path;
  unsigned is_directory = 0;
  std::string extension;
  unsigned recursive = 0;
  conf_site_t* site = nullptr;
  conf_group_t* group = nullptr;
  unsigned allow = 0;
  unsigned log_to = 0, log_level = 0;
  unsigned disabled = 0;
};

// dbaccessrule2: privileges on a database object.
struct conf_dbobjrule_t {
  std::string db_name;
  conf_db_t* db = nullptr;
  conf_site_t* site = nullptr;
  conf_group_t* group = nullptr;
  unsigned object_type = CONF_OBJECT_DATABASE;
  std::string object_name;
  unsigned privileges = 0;  // CONF_PRIV_*
  unsigned log_to = 0, log_level = 0;
  unsigned disabled = 0;
  // Positions in the configuration's arrays, set after the last line; -1: none.
  int site_index = -1, db_index = -1, group_index = -1;
};

struct conf_webserverplugin_t {
  uint32_t ip = 0;  // host order
  unsigned port = 0;
  unsigned disabled = 0;
};

struct conf_applicationserver_t {
  unsigned port = 0;
  unsigned disabled = 0;
};

// The whole configuration.
struct conf_t {
  conf_t();
  ~conf_t();
  conf_t(const conf_t&) = delete;
  conf_t& operator=(const conf_t&) = delete;

  char* image = nullptr;  // the loaded file (malloc'd, owned)
  unsigned test_mode = 0;
  unsigned log_to = 0;
  unsigned log_level = 2;
  unsigned logdir_size_limit = 0;
  ARRAY_PTR databases;        // conf_db_t, sorted by db_name
  ARRAY_PTR sites;            // conf_site_t, "default" first, then by name
  ARRAY_PTR fs_rules;         // conf_fsrule_t
  ARRAY_PTR net_rules;        // conf_netrule_t
  ARRAY_PTR db_rules;         // conf_dbrule_t
  ARRAY_PTR fs_aliases;       // conf_fsalias_t, file order
  ARRAY_PTR db_object_rules;  // conf_dbobjrule_t
  // Global options; each new site starts from the values of that moment.
  unsigned request_count = 0, page_interval = 0, blocked_time = 0, max_conn = 0, check_session = 0;
  std::string remotelog;  // lower-cased, empty when not given
  int syslog_facility = 8;  // LOG_USER
  int syslog_level = 6;     // LOG_INFO
  unsigned syslog_pid = 0, nowebgui = 0;
  conf_webserverplugin_t* webserver_plugin = nullptr;
  conf_applicationserver_t* application_server = nullptr;
};

// Orders of the sorted arrays (elements and search keys).
int conf_site_compare(const void* a, const void* b);
int conf_site_compare_key(const void* name, const void* site);
int conf_group_compare(const void* a, const void* b);
int conf_group_compare_key(const void* name, const void* group);
int conf_db_compare(const void* a, const void* b);
int conf_db_compare_key(const void* name, const void* db);
int conf_fsrule_compare(const void* a, const void* b);
int conf_netrule_compare(const void* a, const void* b);
int conf_dbrule_compare(const void* a, const void* b);
int conf_dbobjrule_compare(const void* a, const void* b);

// Release functions of the arrays.
void conf_free_site(void* site);
void conf_free_group(void* group);
void conf_free_db(void* db);
void conf_free_fsalias(void* alias);
void conf_free_fsrule(void* rule);
void conf_free_netrule(void* rule);
void conf_free_dbrule(void* rule);
void conf_free_dbobjrule(void* rule);
