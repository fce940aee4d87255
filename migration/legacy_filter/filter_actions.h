// Semantic actions of the filter-file grammar: how each directive changes
// the model. Strings passed in are owned by the callee. Functions returning
// int return 1 when the nested parse of a comment line must end now
// (accepted), 0 otherwise.
#pragma once

#include "migration/legacy_filter/mod_security.h"

enum filter_command_kind {
  CMD_ENGINE,
  CMD_SCANPOST,
  CMD_INHERITANCE,
  CMD_CHECK_URL_ENCODING,
  CMD_CHECK_UNICODE_ENCODING,
  CMD_FORCE_BYTE_RANGE,
  CMD_DEFAULT_ACTION,
  CMD_FILTER,
  CMD_SELECTIVE,
  CMD_SECTION,
  CMD_COMMENT,
  CMD_INCLUDE
};

// One parsed directive, applied to the model when its line is complete.
struct filter_command {
  filter_command_kind kind;
  unsigned value;            // setting value; byte range: low
  unsigned second;           // byte range: high
  unsigned has_action_list;  // rules: the rule had its own action list
  char* text;                // keyword, title, comment text or file name
  char* title;               // include title
  t_location location;       // selective rules: the list as parsed
  int line;                  // line where the directive starts
};

filter_command* filter_command_new(filter_command_kind kind, unsigned value);
void filter_command_free(filter_command* command);
// A rule directive; a selective rule takes work_location over.
filter_command* filter_rule_command(t_mod_security* mods, filter_command_kind kind, char* keyword,
                                    unsigned has_action_list);
// Applies and releases the command.
int filter_apply_command(t_mod_security* mods, filter_command* command);

// Start of a top-level parse: opens config_file (exit 1 when it cannot be
// opened) and resets the scanner. Nothing happens in a nested parse.
void filter_begin_input(t_mod_security* mods);

void filter_set_primary(t_mod_security* mods, e_action primary, char* param);
void filter_set_log(t_mod_security* mods, unsigned log);
void filter_set_exec(t_mod_security* mods, char* program);
void filter_set_chain(t_mod_security* mods);
void filter_set_skipnext(t_mod_security* mods, unsigned count);
void filter_set_status(t_mod_security* mods, unsigned status);
void filter_set_pause(t_mod_security* mods, unsigned pause);
void filter_set_id(t_mod_security* mods, char* id);

void filter_fixed_location(t_mod_security* mods, unsigned location);
void filter_named_location(t_mod_security* mods, e_location kind, unsigned inverse, char* name);


// Bison's message texts, with "memory exhausted" worded as a stack overflow.
const char* filter_parser_text(const char* text);
