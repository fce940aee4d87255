// In-memory security configuration.
//
// One process-wide record, site_list, holds the global switches, the site
// list that maps host names to profile files, and exactly two profile slots:
// slot 0 serves the default security profile (and listed sites marked to use
// it, and always the first listed site), slot 1 the last other site loaded.
// velmont_site_index (engine/core/globals.h) names the slot of the current
// request.
//
// The records are plain C records with owning pointers: every string and
// array is malloc'd by the profile loader (profile_loader.h) and freed by its
// release functions. A string that is empty in a profile file is held as a
// null pointer; every reader treats null as absent. Each server process owns
// its own copy and changes it only at the start of a request, so nothing here
// is locked.
#pragma once

#include <regex.h>

#include <cstddef>
#include <cstdint>

typedef int32_t BOOL;          // 0 false, anything else true
typedef unsigned long DWORD;   // 64 bits here; files carry 32 sign-extended

enum ERROR_HANDLING_TYPE : int32_t {
  HTTP_STATUS = 0,
  HTTP_STATUS_AND_CUSTOM_ERROR_PAGE = 1,
  REDIRECT = 2,
};

// What a matching rule does.
enum e_action_t : int32_t {
  E_deny = 0,           // block
  E_allow = 1,          // let through, evaluate no further rules
  E_skip_category = 2,  // skip the following rules of this rule's category
  E_pass = 3,           // log the match and continue
  E_skip_group = 4,     // skip the following rules of this rule's group
};

// How a rule's searches combine.
enum e_operator_t : int32_t { E_any = 0, E_all = 1 };

enum e_location_type : int32_t { E_fixed = 0, E_dynamic = 1 };

// Server-mask action on a response header.
enum e_mask_t : int32_t { SM_ACTION_ADD = 0, SM_ACTION_REMOVE = 1, SM_ACTION_MODIFY = 2 };

// Where a request rule's search looks.
enum e_location_id_t : int32_t {
  TEXT_REQUEST_METHOD = 0,
  TEXT_SCRIPT_NAME = 1,
  TEXT_SERVER_PROTOCOL = 2,
  TEXT_PARAMETERS = 3,
  TEXT_REQUEST_HEADERS = 4,
  TEXT_PARAMETER_VALUE = 5,       // location_name: parameter
  TEXT_REQUEST_HEADER_VALUE = 6,  // location_name: header
  TEXT_ENVVAR_VALUE = 7,          // location_name: only REMOTE_ADDR yields text
  TEXT_COOKIE_VALUE = 8,          // location_name: cookie
  TEXT_FIRST_REQUEST_LINE = 9,
  TEXT_UNPARSED_URI = 10,
  TEXT_PARAMETERS_VALUES = 11,
  TEXT_REQUEST_XML_VALUE = 12,    // location_name: XPath expression
  TEXT_REQUEST_XML_VALUES = 13,
  TEXT_UPLOAD_FILENAMES = 14,
  TEXT_UPLOAD_FILES = 15,
  E_LAST_LOCATION = 16,           // count; ids from here on yield no text
};

// Where a response rule's search looks.
enum e_response_location_t : int32_t {
  TEXT_RESPONSE_HEADERS = 0,
  TEXT_FIRST_RESPONSE_LINE = 1,
  TEXT_RESPONSE_HEADER_VALUE = 2,  // location_name: header
  TEXT_RESPONSE_XML_VALUE = 3,     // never yields text
  TEXT_RESPONSE_XML_VALUES = 4,    // never yields text
  TEXT_RESPONSE_HTML = 5,
};

// How a site reads JSON request bodies (ssite_t::json_body).
enum e_json_body_t : int32_t {
  JSON_BODY_RAW = 0,      // as any other body text
  JSON_BODY_REFUSE = 1,   // leaves become parameters; bad JSON is refused
  JSON_BODY_INSPECT = 2,  // leaves become parameters; bad JSON is inspected as raw text
};

// Site flag bits (ssite_t::flags). Only these are consulted.
constexpr DWORD SITE_TEST_MODE = 0x1;
constexpr DWORD SITE_CHECK_URL_ENCODING = 0x2;
constexpr DWORD SITE_CHECK_RESPONSE = 0x10;
constexpr DWORD SITE_DEFAULT_PROFILE = 0x20;
constexpr DWORD SITE_DISABLED = 0x80;
constexpr DWORD SITE_REDIRECT_ON_BLOCK = 0x200;
constexpr DWORD SITE_SESSION_PROTECTION = 0x10000;
constexpr DWORD SITE_PCI_COMPLIANCE = 0x20000;
constexpr DWORD SITE_SYSLOG = 0x4000000;
constexpr DWORD SITE_LOG_GLOBAL_CHECKS = 0x60000000;  // mask: either bit 29 or 30

// Rule option bits (srule_t::sec_action).
constexpr DWORD SEC_ACTION_LOG = 0x1;
constexpr DWORD SEC_ACTION_PAUSE = 0x2;

enum { BYTE_TABLE_SIZE = 256 };

struct location_t {
  char* location_name;  // parameter/header/cookie/variable name, XPath or file pattern; may be null
  int location_id;      // e_location_id_t (request rules) or e_response_location_t
};

// Built-in detectors a search may use in place of its pattern.
enum e_detector_t : int32_t {
  DETECTOR_NONE = 0,  // the pattern decides
  DETECTOR_SQL = 1,
  DETECTOR_HTML = 2,
  DETECTOR_SHELL = 3,
};
constexpr int DETECTOR_LAST = DETECTOR_SHELL;

// Transformations one search may apply to a text, in order, before its
// pattern or detector sees it (codes of bw::detection::Transform).
enum { SEARCH_TRANSFORMS_MAX = 8 };

struct ssearch_t {
  char* pattern;          // POSIX ERE, case-insensitive; may be null
  location_t* location;
  regex_t compiled;       // valid only when compiled_ok is 1
  size_t location_num;    // profile files always give 1
  int compiled_ok;        // 0: null or bad pattern; the rule then never fires
  BOOL inverse;           // match when the pattern does not match
  int detector;           // e_detector_t; with a detector the pattern is null
  unsigned char transform_num;
  unsigned char transforms[SEARCH_TRANSFORMS_MAX];
};

struct srule_t {
  char* category;         // null: logged as "Global"/"Globals"
  char* subcategory;
  char* program_to_exec;  // not consulted
  ssearch_t* searches;
  DWORD sec_action;       // SEC_ACTION_* bits
  size_t searches_num;
  unsigned int rule_id;   // position in its list, from 0
  // Named "operator" in the file layout; that word is reserved in C++.
  e_operator_t operator_;
  unsigned int category_id;  // not consulted
  int group_id;
  e_action_t action;
  unsigned int pause_elapse;  // milliseconds, with SEC_ACTION_PAUSE
  unsigned int severity;
};

struct sserver_mask_t {
  e_mask_t type;
  char* header;
  char* value;
};

struct sbyte_range_t {
  BOOL enabled;         // not filled; the range always applies
  int byte_range_low;   // 0..255
  int byte_range_high;  // 0..255
};

struct session_protection_t {
  BOOL enabled;         // not filled; SITE_SESSION_PROTECTION switches it
  int request_count;    // requests that trip the protection
  int page_interval;    // seconds
  int blocked_time;     // minutes
};

struct syslog_t {
  BOOL enabled;   // not filled; SITE_SYSLOG switches it
  int facility;
  int severity;
  DWORD ip;       // not consulted
  BOOL use_pid;   // not filled
};

struct ssite_t {
  char* id;
  char* display_name;           // logged as the event's site profile
  DWORD flags;                  // SITE_* bits
  sbyte_range_t forced_range;
  unsigned char bytes[BYTE_TABLE_SIZE];  // 1 = byte allowed after decoding
  ERROR_HANDLING_TYPE error_handling_type;  // not filled
  unsigned int http_status;     // status of a block
  const char* redirect_url;     // not filled; see custom_error_page
  char* custom_error_page;      // page file, or redirect URL with SITE_REDIRECT_ON_BLOCK
  char* admin_email;
  int max_request_size;         // bytes; larger POST Content-Length is blocked
  int max_response_size;        // not consulted
  session_protection_t session_protection;
  syslog_t syslog;
  e_action_t default_action;    // not filled
  int json_body;                // e_json_body_t: how application/json bodies are read
  int json_max_depth;           // 0: the reader's default
  int json_max_values;          // 0: the reader's default
  size_t request_num;
  srule_t* request_rules;
  size_t response_num;
  srule_t* response_rules;
  size_t server_mask_num;
  sserver_mask_t* server_mask;
};

struct ssite_list_t {
  char* site_id;    // host name, compared case-sensitively; base name of its profile file
  int use_default;  // served from slot 0 (the first entry always is)
};

struct ssites_t {
  int performance_statistics_enabled;  // not consulted
  int use_x_forwarded_for;
  int on;                   // engine switch
  size_t num_site;          // always 2
  ssite_t* sites;           // [0] default-profile slot, [1] last other site
  size_t num_site_list;
  ssite_list_t* small_list;
};

extern "C" {

extern ssites_t site_list;

// Sets bytes[b] = 1 for low_byte <= b <= high_byte (capped at 255), 0 elsewhere.
void set_byte_range(ssite_t* data, int low_byte, int high_byte);

}  // extern "C"

namespace bw {

enum { SITE_SLOT_COUNT = 2 };

// Allocates the two zeroed slots of `model` (and zeroes the rest).
// Returns 0, or -1 when allocation fails.
int init_site_slots(ssites_t* model);

// Releases every slot's data, the slots and the site list; `model` is zeroed.
void release_model(ssites_t* model);

}  // namespace bw
