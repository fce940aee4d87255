// Model of one legacy site filter file.
//
// The earlier release configured each site with a line-oriented directive
// file (engine switches, a byte range, a default action, filter rules made
// of a keyword, a location list and an action list, section headers, include
// lines, comments). init_mods() parses such a file into t_mod_security; the
// entries keep file order, and commented-out rules, sections and include
// lines survive as entries marked is_commented.
//
// Records are C-shaped and own their heap strings (malloc'd); a string that
// is empty in the file is held as "" where noted, never shared.
// mod_security_fini() releases everything a model owns.
#pragma once

#include <regex.h>

#include <cstdio>

#include "migration/common/arrayptr.h"

enum e_param { E_Off = 0, E_On = 1, E_DynamicOnly = 2 };

enum e_action { E_deny = 0, E_pass = 1, E_allow = 2, E_redirect = 3 };

enum e_string_type { E_FILTER = 0, E_SELECTIVE = 1, E_COMMENT = 2, E_SECTION = 3, E_INCLUDE = 4 };

// What a rule inspects: the 52 fixed locations, then one flag per kind of
// named location (the names themselves are in the t_location lists).
enum e_location {
  E_REMOTE_ADDR = 0,
  E_REMOTE_HOST,
  E_REMOTE_USER,
  E_REMOTE_IDENT,
  E_REQUEST_METHOD,
  E_SCRIPT_FILENAME,
  E_PATH_INFO,
  E_QUERY_STRING,
  E_AUTH_TYPE,
  E_DOCUMENT_ROOT,
  E_SERVER_ADMIN,
  E_SERVER_NAME,
  E_SERVER_ADDR,
  E_SERVER_PROTOCOL,
  E_SERVER_SOFTWARE,
  E_TIME_YEAR,
  E_TIME_MON,
  E_TIME_DAY,
  E_TIME_HOUR,
  E_TIME_MIN,
  E_TIME_SEC,
  E_TIME_WDAY,
  E_TIME,
  E_API_VERSION,
  E_THE_REQUEST,
  E_REQUEST_URI,
  E_REQUEST_FILENAME,
  E_IS_SUBREQ,
  E_POST_PAYLOAD,
  E_ARGS,
  E_ARGS_NAMES,
  E_ARGS_VALUES,
  E_COOKIES_NAMES,
  E_COOKIES_VALUES,
  E_SCRIPT_UID,
  E_SCRIPT_GID,
  E_SCRIPT_USERNAME,
  E_SCRIPT_GROUPNAME,
  E_SCRIPT_MODE,
  E_ARGS_COUNT,
  E_COOKIES_COUNT,
  E_HEADERS,
  E_HEADERS_COUNT,
  E_HEADERS_NAMES,
  E_HEADERS_VALUES,
  E_FILES_COUNT,
  E_FILES_NAMES,
  E_FILES_SIZES,
  E_XML_VALUES,
  E_RESPONSE_BODY,
  E_RESPONSE_HEADERS,
  E_RESPONSE_STATUS,
  E_LAST_FIXED_LOCATION = E_RESPONSE_STATUS,
  E_HTTP_header = 52,
  E_ENV_variable,
  E_ARG_variable,
  E_COOKIE_name,
  E_FILE_NAME_variable,
  E_FILE_SIZE_variable,
  E_XML_variable,
  E_LAST_LOCATION
};

// One action, or the accumulated effect of an action list. The own_ flags
// say which fields the list that produced it set itself.
struct t_action {
  e_action primary;
  char* primary_param;  // text of redirect:TEXT, or null
  unsigned log;         // 1 log, 0 nolog
  char* exec;           // text of exec:TEXT, or null
  unsigned chain;
  unsigned skipnext;
  unsigned status;  // HTTP status
  unsigned pause;
  char* id;      // rule identifier (per-rule lists only), or null
  int severity;  // 0 to 7, -1 when not given
  unsigned char own_primary;
  unsigned char own_log;
  unsigned char own_exec;
  unsigned char own_chain;
  unsigned char own_skipnext;
  unsigned char own_status;
  unsigned char own_pause;
};

// One named location (HTTP_x, ARG_x, ...).
struct t_location_var {
  unsigned inverse;  // written with a leading "!"
  char* name;
};

// Location list of a rule. fixed[0..51] mark fixed locations, fixed[52..58]
// mark that the matching list below is in use. Lists hold t_location_var*.
struct t_location {
  unsigned char fixed[E_LAST_LOCATION];
  ARRAY_PTR http;
  ARRAY_PTR env;
  ARRAY_PTR arg;
  ARRAY_PTR cookie;
  ARRAY_PTR file_name;
  ARRAY_PTR file_size;
  ARRAY_PTR xml;
};

// One entry of the model, in file order.
struct t_selective {
  e_string_type type;
  t_location location;  // filter and selective entries
  unsigned inverse;     // keyword starts with "!"
  // filter/selective: the keyword as written ("!" kept, escapes not
  // decoded); comment: the comment text; section: the title; include: the
  // file name.
  char* keyword;
  regex_t regex;  // never compiled by the migration tools
  int compiled;   // 1 when regex holds the compiled keyword
  t_action action;
  int is_commented;  // found on a commented-out line
  char* include_title;
  int subcategory_index;  // category lookup cache: -2 not yet, -1 absent
  int line;               // line of the file (from 1) where the entry starts
};

// Model of one filter file.
struct t_mod_security {
  e_param engine;
  e_param scanpost;
  e_param inheritance;
  e_param check_url_encoding;
  e_param check_unicode_encoding;
  unsigned low_byte;
  unsigned high_byte;
  unsigned char bytes[256];  // 1 for every allowed byte value
  t_action work_action;      // scratch for the action list being parsed
  t_action default_action;   // SecFilterDefaultAction, all own flags 1
  ARRAY_PTR selective;       // t_selective*, every entry in file order
  t_location work_location;  // scratch for the location list being parsed
  int in_comment_mode;       // 1 while a comment line is parsed again
};

// Initialises mods and parses path into it. A path that does not exist is
// reported ("error init '%s'" on standard output) and leaves the initial
// model; the result is then 0. Otherwise the parser's result: 0 accepted
// (syntax errors skipped by recovery included), 1 unrecoverable error,
// 2 parser stack overflow.
int init_mods(t_mod_security* mods, const char* path);

void mod_security_init(t_mod_security* mods);
void mod_security_fini(t_mod_security* mods);
void mod_security_dump(FILE* out, t_mod_security* mods);

void mod_security_init_action(t_action* action);
void mod_security_init_selective(t_selective* entry);
void mod_security_init_location(t_location* location);
void mod_security_fini_action(t_action* action);
void mod_security_fini_location(t_location* location);
void mod_security_fini_selective(t_selective* entry);

// Value fields copied, strings duplicated, dst's own flags cleared.
void mod_security_copy_action(t_action* dst, const t_action* src);
// As above, then the own flags are copied too and dst takes over src's id
// (moved: src->id becomes null) and severity.
void mod_security_copy_action_and_owner(t_action* dst, t_action* src);
// Only the own flags, from src to dst.
void mod_security_copy_own_flags(t_action* dst, const t_action* src);
void mod_security_init_byte_range(t_mod_security* mods, unsigned low, unsigned high);
// THE_REQUEST and POST_PAYLOAD: where a plain SecFilter rule looks.
void mod_security_set_filter_locations(t_location* location);

// Location word of a fixed location (0..51), e.g. "REQUEST_URI".
const char* mod_security_location_name(int location);
