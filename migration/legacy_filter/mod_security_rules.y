/* Grammar of the legacy filter-file language.
 *
 * LALR(1) with error recovery per line: a line in error is skipped up to
 * its END_OF_LINE and parsing goes on. Action words change the model's
 * work action as they are reduced; every directive is collected into a
 * filter_command and applied to the model only when its END_OF_LINE is
 * read, so a line in error adds nothing (the parser reduces a complete
 * directive before it notices trailing junk). The semantic actions live in
 * filter_actions.cpp. The parser is pure because a comment line is parsed
 * again, from inside an action, with this same grammar.
 */
%code requires {
#include "migration/legacy_filter/mod_security.h"

struct filter_command;
}

%code {
#include <cstdlib>

#include "migration/legacy_filter/filter_actions.h"
#include "migration/legacy_filter/filter_globals.h"
#include "migration/legacy_filter/filter_scanner.h"

int filter_yylex(FILTER_YYSTYPE* yylval);

// The stack starts at 200 entries and may double up to 10000.
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
// Bison's texts, except that running out of stack is reported as the
// language's users know it.
#define YY_(Msgid) filter_parser_text(Msgid)

#define M (static_cast<t_mod_security*>(mods))
}

%define api.prefix {filter_yy}
%define api.pure full
%define parse.error verbose
%parse-param {void* mods}

%union {
  unsigned num;
  char* str;
  filter_command* cmd;
}

%token END_OF_INPUT 0 "$end"
%token KWD_ENGINE KWD_SCANPOST KWD_INHERITANCE KWD_CHECK_URL_ENCODING KWD_CHECK_UNICODE_ENCODING
%token KWD_FORCE_BYTE_RANGE KWD_DEFAULT_ACTION KWD_FILTER KWD_SELECTIVE KWD_INCLUDE KWD_SECTION
%token COMMENT_SYMBOL
%token <num> UINT ENGINE_PARAM ON_OFF_PARAM
%token ACTION_DENY ACTION_PASS ACTION_ALLOW ACTION_REDIRECT ACTION_LOG ACTION_NOLOG ACTION_EXEC
%token ACTION_CHAIN ACTION_SKIPNEXT ACTION_STATUS ACTION_PAUSE ACTION_PER_RULE_ID ACTION_PER_RULE_SEVERITY
%token <str> ACTION_STRING_PARAM ACTION_ID_PARAM
%token <num> ACTION_NUM_PARAM ACTION_SEVERITY_PARAM
%token KEYWORD_USUAL_SYMBOL KEYWORD_ESCAPED_SYMBOL KEYWORD_SPACE_SYMBOL
%token <num> FIXED_LOCATION
%token <str> LOCATION_HTTP LOCATION_ENV LOCATION_ARG LOCATION_COOKIE LOCATION_FILE_NAME
%token <str> LOCATION_FILE_SIZE LOCATION_XML
%token <str> COMMON_STRING INCLUDE_FILENAME INCLUDE_TITLE
%token END_OF_LINE PARSE_ERROR RT_ERROR

%type <str> keyword optional_common_string optional_include_title
%type <num> optional_action_list_per_rule optional_exclamation
%type <cmd> cmd_line cmd_engine cmd_scanpost cmd_inheritance cmd_check_url_encoding cmd_check_unicode_encoding
%type <cmd> cmd_force_byte_range cmd_default_action cmd_filter cmd_selective comment_section comment include

%destructor { std::free($$); } <str>
%destructor { filter_command_free($$); } <cmd>

%%

input_start
  : { filter_begin_input(M); } input
  ;

input
  : %empty
  | input line
  ;

line
  : END_OF_LINE
  | cmd_line END_OF_LINE { if (filter_apply_command(M, $1)) YYACCEPT; }
  | cmd_line RT_ERROR { filter_command_free($1); }
  | error END_OF_LINE { yyerrok; }
  ;

cmd_line
  : cmd_engine
  | cmd_scanpost
  | cmd_inheritance
  | cmd_check_url_encoding
  | cmd_check_unicode_encoding
  | cmd_force_byte_range
  | cmd_default_action
  | cmd_filter
  | cmd_selective
  | comment_section
  | comment
  | include
  ;

cmd_engine
  : KWD_ENGINE ENGINE_PARAM { $$ = filter_command_new(CMD_ENGINE, $2); }
  ;

cmd_scanpost
  : KWD_SCANPOST ON_OFF_PARAM { $$ = filter_command_new(CMD_SCANPOST, $2); }
  ;

cmd_inheritance
  : KWD_INHERITANCE ON_OFF_PARAM { $$ = filter_command_new(CMD_INHERITANCE, $2); }
  ;

cmd_check_url_encoding
  : KWD_CHECK_URL_ENCODING ON_OFF_PARAM { $$ = filter_command_new(CMD_CHECK_URL_ENCODING, $2); }
  ;

cmd_check_unicode_encoding
  : KWD_CHECK_UNICODE_ENCODING ON_OFF_PARAM { $$ = filter_command_new(CMD_CHECK_UNICODE_ENCODING, $2); }
  ;

cmd_force_byte_range
  : KWD_FORCE_BYTE_RANGE UINT UINT { $$ = filter_command_new(CMD_FORCE_BYTE_RANGE, $2); $$->second = $3; }
  ;

cmd_default_action
  : KWD_DEFAULT_ACTION action_list { $$ = filter_command_new(CMD_DEFAULT_ACTION, 0); }
  ;

action_list
  : action_list_int
  | '"' action_list_int '"'
  ;

action_list_int
  : action
  | action_list_int ',' action
  ;

action_list_per_rule
  : action_list_per_rule_int
  | '"' action_list_per_rule_int '"'
  ;

action_list_per_rule_int
  : action_per_rule
  | action_list_per_rule_int ',' action_per_rule
  ;

action
  : action_deny
  | action_pass
  | action_allow
  | action_redirect
  | action_log
  | action_nolog
  | action_exec
  | action_chain
  | action_skipnext
  | action_status
  | action_pause
  ;

action_per_rule
  : action
  | action_per_rule_id
  | action_per_rule_severity
  ;

action_deny : ACTION_DENY { filter_set_primary(M, E_deny, nullptr); } ;
action_pass : ACTION_PASS { filter_set_primary(M, E_pass, nullptr); } ;
action_allow : ACTION_ALLOW { filter_set_primary(M, E_allow, nullptr); } ;
action_redirect : ACTION_REDIRECT ':' ACTION_STRING_PARAM { filter_set_primary(M, E_redirect, $3); } ;
action_log : ACTION_LOG { filter_set_log(M, 1); } ;
action_nolog : ACTION_NOLOG { filter_set_log(M, 0); } ;
action_exec : ACTION_EXEC ':' ACTION_STRING_PARAM { filter_set_exec(M, $3); } ;
action_chain : ACTION_CHAIN { filter_set_chain(M); } ;

action_skipnext
  : ACTION_SKIPNEXT ':' ACTION_NUM_PARAM { filter_set_skipnext(M, $3); }
  | ACTION_SKIPNEXT { filter_set_skipnext(M, 1); }
  ;

action_status : ACTION_STATUS ':' ACTION_NUM_PARAM { filter_set_status(M, $3); } ;
action_pause : ACTION_PAUSE ':' ACTION_NUM_PARAM { filter_set_pause(M, $3); } ;
action_per_rule_id : ACTION_PER_RULE_ID ':' ACTION_ID_PARAM { filter_set_id(M, $3); } ;
action_per_rule_severity : ACTION_PER_RULE_SEVERITY ':' ACTION_SEVERITY_PARAM { M->work_action.severity = static_cast<int>($3); } ;

optional_action_list_per_rule
  : %empty { $$ = 0; }
  | action_list_per_rule { $$ = 1; }
  ;

optional_exclamation
  : %empty { $$ = 0; }
  | '!' { $$ = 1; }
  ;

cmd_filter
  : KWD_FILTER keyword optional_action_list_per_rule { $$ = filter_rule_command(M, CMD_FILTER, $2, $3); }
  ;

cmd_selective
  : KWD_SELECTIVE location_list keyword optional_action_list_per_rule { $$ = filter_rule_command(M, CMD_SELECTIVE, $3, $4); }
  ;

comment_section
  : KWD_SECTION optional_common_string { $$ = filter_command_new(CMD_SECTION, 0); $$->text = $2; }
  ;

comment
  : COMMENT_SYMBOL optional_common_string { $$ = filter_command_new(CMD_COMMENT, 0); $$->text = $2; }
  ;

optional_common_string
  : %empty { $$ = nullptr; }
  | COMMON_STRING
  ;

include
  : KWD_INCLUDE INCLUDE_FILENAME optional_include_title { $$ = filter_command_new(CMD_INCLUDE, 0); $$->text = $2; $$->title = $3; }
  ;

optional_include_title
  : %empty { $$ = nullptr; }
  | INCLUDE_TITLE
  ;

keyword
  : '"' keyword_with_space '"' { $$ = filter_take_keyword(); }
  | keyword_without_space { $$ = filter_take_keyword(); }
  ;

keyword_without_space
  : keyword_non_space_symbol
  | keyword_without_space keyword_non_space_symbol
  ;

keyword_with_space
  : keyword_symbol
  | keyword_with_space keyword_symbol
  ;

keyword_symbol
  : KEYWORD_SPACE_SYMBOL
  | keyword_non_space_symbol
  ;

keyword_non_space_symbol
  : KEYWORD_USUAL_SYMBOL
  | KEYWORD_ESCAPED_SYMBOL
  ;

location_list
  : reset_location location_list_int
  | '"' reset_location location_list_int '"'
  ;

reset_location
  : %empty { mod_security_fini_location(&M->work_location); mod_security_init_location(&M->work_location); }
  ;

location_list_int
  : location
  | location_list_int '|' location
  ;

location
  : FIXED_LOCATION { filter_fixed_location(M, $1); }
  | optional_exclamation LOCATION_HTTP { filter_named_location(M, E_HTTP_header, $1, $2); }
  | LOCATION_ENV { filter_named_location(M, E_ENV_variable, 0, $1); }
  | optional_exclamation LOCATION_ARG { filter_named_location(M, E_ARG_variable, $1, $2); }
  | optional_exclamation LOCATION_COOKIE { filter_named_location(M, E_COOKIE_name, $1, $2); }
  | optional_exclamation LOCATION_FILE_NAME { filter_named_location(M, E_FILE_NAME_variable, $1, $2); }
  | optional_exclamation LOCATION_FILE_SIZE { filter_named_location(M, E_FILE_SIZE_variable, $1, $2); }
  | optional_exclamation LOCATION_XML { filter_named_location(M, E_XML_variable, $1, $2); }
  ;

%%
