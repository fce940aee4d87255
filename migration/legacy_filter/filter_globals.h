// Process-wide state of the filter-file parser: the file being parsed, the
// prefix of its messages and the line counter. One parse runs at a time;
// the nested parse of a comment line saves and restores what it changes.
#pragma once

// Path of the file being parsed; "" until init_mods() sets it.
extern const char* config_file;
// Program name put in front of the parser's messages ("" in both tools).
extern const char* name;
// Line ends consumed so far in the file being parsed (from 0 per file).
extern long line_no;
// 1: syntax errors are reported; 0 while a comment line is parsed again.
extern int is_error;

// Sets config_file (the text is copied).
void set_config_file(const char* path);

// Parses config_file into the model (a t_mod_security*). 0 accepted, 1 an
// error recovery could not get past, 2 parser stack overflow.
int filter_yyparse(void* mods);
void filter_yyerror(void* mods, const char* message);
void print_error_place();
