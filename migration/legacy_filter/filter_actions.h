// Semantic actions of the filter-file grammar: how each reduced directive
// changes the model. Strings passed in are owned by the callee.
// Functions returning int return 1 when the nested parse of a comment line
// must end now (accepted), 0 otherwise.
#pragma once

#include "migration/legacy_filter/mod_security.h"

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
void filter_default_action(t_mod_security* mods);

void filter_fixed_location(t_mod_security* mods, unsigned location);
void filter_named_location(t_mod_security* mods, e_location kind, unsigned inverse, char* name);

int func_filter(t_mod_security* mods, e_string_type type, char* keyword, unsigned has_action_list);
int func_section(t_mod_security* mods, char* title);
int func_include(t_mod_security* mods, char* file_name, char* title);
int func_comment(t_mod_security* mods, char* text);

// Bison's message texts, with "memory exhausted" worded as a stack overflow.
const char* filter_parser_text(const char* text);
