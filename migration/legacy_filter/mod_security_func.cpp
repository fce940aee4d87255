// Model operations of the filter-file library: initial values, copies,
// release, the entry point init_mods() and the diagnostic dump.
#include "migration/legacy_filter/mod_security.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "migration/legacy_filter/filter_globals.h"
#include "migration/legacy_filter/filter_scanner.h"
#include "migration/legacy_filter/mod_security_check_func.h"
#include "migration/legacy_filter/regex_binding.h"

namespace {

// Indexed by e_location, so the order must follow the enum exactly from REMOTE_ADDR (0) to
// RESPONSE_STATUS (51).
const char* const kLocationNames[E_LAST_FIXED_LOCATION + 1] = {
    "REMOTE_ADDR",     "REMOTE_HOST",     "REMOTE_USER",     "REMOTE_IDENT",     "REQUEST_METHOD",
    "SCRIPT_FILENAME", "PATH_INFO",       "QUERY_STRING",    "AUTH_TYPE",        "DOCUMENT_ROOT",
    "SERVER_ADMIN",    "SERVER_NAME",     "SERVER_ADDR",     "SERVER_PROTOCOL",  "SERVER_SOFTWARE",
    "TIME_YEAR",       "TIME_MON",        "TIME_DAY",        "TIME_HOUR",        "TIME_MIN",
    "TIME_SEC",        "TIME_WDAY",       "TIME",            "API_VERSION",      "THE_REQUEST",
    "REQUEST_URI",     "REQUEST_FILENAME", "IS_SUBREQ",      "POST_PAYLOAD",     "ARGS",
    "ARGS_NAMES",      "ARGS_VALUES",     "COOKIES_NAMES",   "COOKIES_VALUES",   "SCRIPT_UID",
    "SCRIPT_GID",      "SCRIPT_USERNAME", "SCRIPT_GROUPNAME", "SCRIPT_MODE",     "ARGS_COUNT",
    "COOKIES_COUNT",   "HEADERS",         "HEADERS_COUNT",   "HEADERS_NAMES",    "HEADERS_VALUES",
    "FILES_COUNT",     "FILES_NAMES",     "FILES_SIZES",     "XML_VALUES",       "RESPONSE_BODY",
    "RESPONSE_HEADERS", "RESPONSE_STATUS"};

// The model's lists only hold; mod_security_fini releases the elements.
void keep_element(void*) {}

// Unlike owned_or_empty, null stays null, so absent strings in actions remain absent in copies.
char* duplicate(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

// Only for the dump; values outside the enum print as "<unknown>".
const char* param_name(int value) {
  switch (value) {
    case E_Off: return "Off";
    case E_On: return "On";
    case E_DynamicOnly: return "DynamicOnly";
    default: return "<unknown>";
  }
}

const char* primary_name(int value) {
  static const char* const names[] = {"deny", "pass", "allow", "redirect"};
  return value >= 0 && value <= E_redirect ? names[value] : "<unknown>";
}

// Severity 0 to 7 maps to a name; -1 (not given) is filtered out before this is called.
const char* severity_name(int value) {
  static const char* const names[] = {"EMERGENCY", "ALERT", "CRITICAL", "ERROR",
                                      "WARNING",   "NOTICE", "INFO",    "DEBUG"};
  return value >= 0 && value <= 7 ? names[value] : "<unknown>";
}

// glibc prints "(null)" for a null %s; say so explicitly.
const char* or_null(const char* text) { return text != nullptr ? text : "(null)"; }

// The lists were set up with keep_element, so the names and records are freed here before the list
// is emptied.
void release_variables(ARRAY_PTR* list) {
  for (int k = 0; k < list->num; ++k) {
    auto* variable = static_cast<t_location_var*>(list->data[k]);
    std::free(variable->name);
    std::free(variable);
  }
  AP_RemoveAll(list);
}

// Prints only fields the action's list set itself (own flags). rule_form adds id and severity,
// which the default action's dump leaves out.
void dump_action(FILE* out, const t_action& action, bool rule_form) {
  if (action.own_primary) {
    std::fprintf(out, "primary: %d '%s'\n", static_cast<int>(action.primary), primary_name(action.primary));
    std::fprintf(out, "primary_param: '%s'\n", action.primary_param != nullptr ? action.primary_param : "NULL");
  }
  if (action.own_log) std::fprintf(out, "log: %d '%s'\n", action.log, action.log ? "log" : "nolog");
  if (action.own_exec) std::fprintf(out, "exec: '%s'\n", or_null(action.exec));
  if (action.own_chain) std::fprintf(out, "chain: %d\n", action.chain);
  if (action.own_skipnext) std::fprintf(out, "skipnext: %d\n", action.skipnext);
  if (action.own_status) std::fprintf(out, "status: %d\n", action.status);
  if (action.own_pause) std::fprintf(out, "pause: %d\n", action.pause);
  if (!rule_form) return;
  if (action.id != nullptr) std::fprintf(out, "id: '%s'\n", action.id);
  if (action.severity != -1) std::fprintf(out, "severity: %d '%s'\n", action.severity, severity_name(action.severity));
}

// Only the 52 fixed flags are printed by name; the flags 52..58 are not, but every named list
// prints its count, even 0.
void dump_locations(FILE* out, const t_location& location) {
  for (int k = 0; k <= E_LAST_FIXED_LOCATION; ++k) {
    if (location.fixed[k]) std::fprintf(out, "fixed_location: %2d '%s'\n", k, kLocationNames[k]);
  }
  struct Named {
    const char* list_name;
    const ARRAY_PTR* list;
  };
  const Named lists[] = {{"http", &location.http},           {"env", &location.env},
                         {"arg", &location.arg},             {"cookie", &location.cookie},
                         {"file_name", &location.file_name}, {"file_size", &location.file_size},
                         {"xml", &location.xml}};
  for (const Named& named : lists) {
    std::fprintf(out, "count_%s: %d\n", named.list_name, named.list->num);
    for (int k = 0; k < named.list->num; ++k) {
      auto* variable = static_cast<const t_location_var*>(named.list->data[k]);
      std::fprintf(out, "location_%s: '%s%s'\n", named.list_name, variable->inverse ? "!" : "", variable->name);
    }
  }
}

// A commented-out rule at index 3 prints as "begin_commented_filter 3". Comment entries print the
// text with its leading "#" put back.
void dump_entry(FILE* out, const t_selective& entry, int index) {
  const char* prefix = entry.is_commented ? "commented_" : "";
  const char* keyword = or_null(entry.keyword);
  switch (entry.type) {
    case E_FILTER:
    case E_SELECTIVE: {
      const char* kind = entry.type == E_FILTER ? "filter" : "selective";
      std::fprintf(out, "begin_%s%s %d\n", prefix, kind, index);
      dump_locations(out, entry.location);
      std::fprintf(out, "inverse: '%d'\n", entry.inverse);
      std::fprintf(out, "keyword: '%s'\n", keyword);
      std::fprintf(out, "compiled: %d '%s'\n", entry.compiled, entry.compiled ? "ok" : "bad");
      std::fprintf(out, "begin_action\n");
      dump_action(out, entry.action, true);
      std::fprintf(out, "end_action\n");
      std::fprintf(out, "end_%s%s %d\n", prefix, kind, index);
      break;
    }
    case E_COMMENT:
      std::fprintf(out, "comment: %d '#%s'\n", index, keyword);
      break;
    case E_SECTION:
      std::fprintf(out, "%ssection: %d '%s'\n", prefix, index, keyword);
      break;
    case E_INCLUDE:
      std::fprintf(out, "begin_%s%s %d\n", prefix, "include", index);
      std::fprintf(out, "include_name:  '%s'\n", keyword);
      std::fprintf(out, "include_title: '%s'\n", or_null(entry.include_title));
      std::fprintf(out, "end_%s%s %d\n", prefix, "include", index);
      break;
  }
}

}  // namespace

const char* mod_security_location_name(int location) {
  return location >= 0 && location <= E_LAST_FIXED_LOCATION ? kLocationNames[location] : "<unknown>";
}

// The starting action is deny with log and status 500; with every own flag 0 none of it shows in a
// rule's dump.
void mod_security_init_action(t_action* action) {
  action->primary = E_deny;
  action->primary_param = nullptr;
  action->log = 1;
  action->exec = nullptr;
  action->chain = 0;
  action->skipnext = 0;
  action->status = 500;
  action->pause = 0;
  action->id = nullptr;
  action->severity = -1;
  action->own_primary = action->own_log = action->own_exec = action->own_chain = 0;
  action->own_skipnext = action->own_status = action->own_pause = 0;
}

// The lists use keep_element, so their elements must be freed with mod_security_fini_location.
void mod_security_init_location(t_location* location) {
  std::memset(location->fixed, 0, sizeof(location->fixed));
  for (ARRAY_PTR* list : {&location->http, &location->env, &location->arg, &location->cookie,
                          &location->file_name, &location->file_size, &location->xml}) {
    AP_Init(list, keep_element, nullptr, nullptr);
  }
}

void mod_security_init_selective(t_selective* entry) {
  // The memset clears the regex too; the fields below are the ones whose start value matters, with
  // subcategory_index -2 meaning not yet looked up.
  std::memset(entry, 0, sizeof(*entry));
  entry->type = E_FILTER;
  mod_security_init_location(&entry->location);
  entry->inverse = 0;
  entry->keyword = nullptr;
  entry->compiled = 0;
  mod_security_init_action(&entry->action);
  entry->is_commented = 0;
  entry->include_title = nullptr;
  entry->subcategory_index = -2;
  entry->line = 0;
}

// The stored low and high keep the values as given, but the table stops at 255; a low above high
// leaves every byte disallowed.
void mod_security_init_byte_range(t_mod_security* mods, unsigned low, unsigned high) {
  mods->low_byte = low;
  mods->high_byte = high;
  std::memset(mods->bytes, 0, sizeof(mods->bytes));
  for (unsigned b = low; b <= high && b <= 255; ++b) mods->bytes[b] = 1;
}

// default_action has all own flags set, so the dump shows every default field; each rule's own
// list starts with none.
void mod_security_init(t_mod_security* mods) {
  mods->engine = E_Off;
  mods->scanpost = E_Off;
  mods->inheritance = E_On;
  mods->check_url_encoding = E_Off;
  mods->check_unicode_encoding = E_Off;
  mod_security_init_byte_range(mods, 0, 255);
  mod_security_init_action(&mods->work_action);
  mod_security_init_action(&mods->default_action);
  t_action& fallback = mods->default_action;
  fallback.own_primary = fallback.own_log = fallback.own_exec = fallback.own_chain = 1;
  fallback.own_skipnext = fallback.own_status = fallback.own_pause = 1;
  AP_Init(&mods->selective, keep_element, nullptr, nullptr);
  // Filter files run to many thousands of entries; growing one slot at a
  // time would copy the array once per entry wherever realloc moves it.
  mods->selective.inc = 256;
  mod_security_init_location(&mods->work_location);
  mods->in_comment_mode = 0;
  // The hex tables are built here, before any url_decode call.
  init_hex_tables();
}

// Pointers are nulled so the action can be finalised again or reused by mod_security_copy_action,
// which finalises dst first.
void mod_security_fini_action(t_action* action) {
  std::free(action->primary_param);
  std::free(action->exec);
  std::free(action->id);
  action->primary_param = action->exec = action->id = nullptr;
}

void mod_security_fini_location(t_location* location) {
  for (ARRAY_PTR* list : {&location->http, &location->env, &location->arg, &location->cookie,
                          &location->file_name, &location->file_size, &location->xml}) {
    release_variables(list);
  }
}

void mod_security_fini_selective(t_selective* entry) {
  mod_security_fini_location(&entry->location);
  mod_security_fini_action(&entry->action);
  // regfree only for a compiled regex; the parser always leaves compiled at 0.
  if (entry->compiled) legacy_filter::regfree_velmont(&entry->regex);
  entry->compiled = 0;
  std::free(entry->keyword);
  std::free(entry->include_title);
  entry->keyword = entry->include_title = nullptr;
}

// Frees both actions, every entry and the entry records themselves, and work_location, which a
// parse that ended mid-list may still fill.
void mod_security_fini(t_mod_security* mods) {
  mod_security_fini_action(&mods->default_action);
  mod_security_fini_action(&mods->work_action);
  for (int k = 0; k < mods->selective.num; ++k) {
    auto* entry = static_cast<t_selective*>(mods->selective.data[k]);
    mod_security_fini_selective(entry);
    std::free(entry);
  }
  AP_RemoveAll(&mods->selective);
  mod_security_fini_location(&mods->work_location);
}

void mod_security_copy_action(t_action* dst, const t_action* src) {
  if (dst == src) return;
  // The copies are made before dst is released, so the strings are ready even when dst and src
  // share them; dst == src returned above.
  char* primary_param = duplicate(src->primary_param);
  char* exec = duplicate(src->exec);
  char* id = duplicate(src->id);
  mod_security_fini_action(dst);
  dst->primary = src->primary;
  dst->primary_param = primary_param;
  dst->log = src->log;
  dst->exec = exec;
  dst->chain = src->chain;
  dst->skipnext = src->skipnext;
  dst->status = src->status;
  dst->pause = src->pause;
  dst->id = id;
  dst->severity = src->severity;
  dst->own_primary = dst->own_log = dst->own_exec = dst->own_chain = 0;
  dst->own_skipnext = dst->own_status = dst->own_pause = 0;
}

void mod_security_copy_own_flags(t_action* dst, const t_action* src) {
  dst->own_primary = src->own_primary;
  dst->own_log = src->own_log;
  dst->own_exec = src->own_exec;
  dst->own_chain = src->own_chain;
  dst->own_skipnext = src->own_skipnext;
  dst->own_status = src->own_status;
  dst->own_pause = src->own_pause;
}

// After the plain copy, dst's duplicated id is freed and replaced by src's pointer, so the id ends
// up with one owner and src->id is null.
void mod_security_copy_action_and_owner(t_action* dst, t_action* src) {
  if (dst == src) return;
  mod_security_copy_action(dst, src);
  mod_security_copy_own_flags(dst, src);
  std::free(dst->id);
  dst->id = src->id;
  src->id = nullptr;
  dst->severity = src->severity;
}

void mod_security_set_filter_locations(t_location* location) {
  location->fixed[E_THE_REQUEST] = 1;
  location->fixed[E_POST_PAYLOAD] = 1;
}

int init_mods(t_mod_security* mods, const char* path) {
  mod_security_init(mods);
  struct stat info;
  // A missing file is not a parse error: the message goes to standard output, 0 is returned and
  // the model keeps its initial values.
  if (path == nullptr || stat(path, &info) != 0) {
    std::printf("error init '%s'\n", path != nullptr ? path : "");
    std::fflush(stdout);
    return 0;
  }
  // The parse reads config_file, so the path is stored before filter_yyparse runs.
  set_config_file(path);
  is_error = 1;
  int result = filter_yyparse(mods);
  // Releases the scanner's file whatever the parse's result.
  filter_scan_end_file();
  // A parse that stopped inside a comment line's nested parse could leave comment mode or silent
  // errors behind; both are reset for the next parse.
  mods->in_comment_mode = 0;
  is_error = 1;
  return result;
}

// Settings first, then the default action and the entry count, then every entry in file order,
// numbered from 0.
void mod_security_dump(FILE* out, t_mod_security* mods) {
  std::fprintf(out, "engine: %d '%s'\n", mods->engine, param_name(mods->engine));
  std::fprintf(out, "scanpost: %d '%s'\n", mods->scanpost, param_name(mods->scanpost));
  std::fprintf(out, "inheritance: %d '%s'\n", mods->inheritance, param_name(mods->inheritance));
  std::fprintf(out, "check_url_encoding: %d '%s'\n", mods->check_url_encoding, param_name(mods->check_url_encoding));
  std::fprintf(out, "check_unicode_encoding: %d '%s'\n", mods->check_unicode_encoding,
               param_name(mods->check_unicode_encoding));
  std::fprintf(out, "byte_range: %d %d\n", mods->low_byte, mods->high_byte);
  std::fprintf(out, "begin_default_action\n");
  dump_action(out, mods->default_action, false);
  std::fprintf(out, "end_default_action\n");
  std::fprintf(out, "%s: %d\n", "selective+filter+comment", mods->selective.num);
  for (int k = 0; k < mods->selective.num; ++k) {
    dump_entry(out, *static_cast<const t_selective*>(mods->selective.data[k]), k);
  }
  std::fflush(out);
}
