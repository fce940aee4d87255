// Semantic actions of the filter-file grammar and the parser's messages.
//
// Actions change work_action as they are reduced, left to right; a
// directive changes the model only when its line is complete (a rule then
// takes over work_action). A comment line is parsed a second time,
// silently, with the same grammar: when its text is a rule, section or
// include line, that nested parse appends the entry marked commented and
// ends at once; anything else becomes a comment entry.
#include "migration/legacy_filter/filter_actions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "migration/legacy_filter/filter_globals.h"
#include "migration/legacy_filter/filter_scanner.h"

// Text of the token the scanner read last; filter_yyerror prints it as the place where the error
// begins, or "" while it is still null.
extern char* filter_yytext;

// Points into config_file_storage once set_config_file has run, so it stays valid until the next
// call replaces the stored text.
const char* config_file = "";
const char* name = "";
long line_no = 0;
// apply_comment sets it to 0 for the silent nested parse of a comment line and back to 1
// afterwards; init_mods also sets it to 1 before and after each parse.
int is_error = 1;

namespace {

// Owns the characters config_file points to; set_config_file reassigns it and then re-reads
// c_str(), so config_file never keeps pointing at released text.
std::string config_file_storage;

// Takes over a malloc'd string, or supplies a fresh "" for null, so entry keywords and titles can
// be freed the same way whatever the grammar passed.
char* owned_or_empty(char* text) { return text != nullptr ? text : strdup(""); }

// Builds a zeroed entry of the given type; is_commented copies in_comment_mode, so every entry
// created during the nested parse of a comment line comes out marked commented. Running out of
// memory ends the process with status 2.
t_selective* new_entry(t_mod_security* mods, e_string_type type, int line) {
  auto* entry = static_cast<t_selective*>(std::malloc(sizeof(t_selective)));
  if (entry == nullptr) {
    std::fprintf(stderr, "%s: out of memory\n", name);
    std::exit(2);
  }
  mod_security_init_selective(entry);
  entry->type = type;
  entry->is_commented = mods->in_comment_mode;
  entry->line = line;
  return entry;
}

// Appends the entry; in comment mode the nested parse is over.
int append_entry(t_mod_security* mods, t_selective* entry) {
  // The list only holds the pointer; mod_security_fini releases the entry.
  AP_Add(&mods->selective, entry);
  // Clearing the flag is how apply_comment learns, after filter_yyparse returns, that the comment
  // text was a directive; returning 1 makes the grammar accept at once, so the rest of the comment
  // text is not parsed.
  if (mods->in_comment_mode) {
    mods->in_comment_mode = 0;
    return 1;
  }
  return 0;
}

// A full copy: values, own flags, id and severity.
void clone_action(t_action* dst, const t_action* src) {
  // copy_action duplicates the strings, id and severity but clears dst's own flags, so the flags
  // are copied in a second step.
  mod_security_copy_action(dst, src);
  mod_security_copy_own_flags(dst, src);
}

// Brings the work action back to the default values with no own flags; id and severity are
// per-rule, so they are dropped instead of carried into the next rule.
void reset_work_action(t_mod_security* mods) {
  mod_security_copy_action(&mods->work_action, &mods->default_action);
  std::free(mods->work_action.id);
  mods->work_action.id = nullptr;
  mods->work_action.severity = -1;
}

// Runs when a SecFilterDefaultAction line is complete: the values its list accumulated in
// work_action become the default. All own flags of the default are set again, keeping the
// invariant from mod_security_init, and the work action's flags are cleared so the next rule's
// list starts with none.
void apply_default_action(t_mod_security* mods) {
  t_action& fallback = mods->default_action;
  t_action& work = mods->work_action;
  mod_security_copy_action(&fallback, &work);
  fallback.own_primary = fallback.own_log = fallback.own_exec = fallback.own_chain = 1;
  fallback.own_skipnext = fallback.own_status = fallback.own_pause = 1;
  work.own_primary = work.own_log = work.own_exec = work.own_chain = 0;
  work.own_skipnext = work.own_status = work.own_pause = 0;
}

// The entry takes the work action's values and own flags, and copy_action_and_owner moves the id,
// leaving work_action.id null.
int apply_filter(t_mod_security* mods, e_string_type type, filter_command* command) {
  t_selective* entry = new_entry(mods, type, command->line);
  mod_security_copy_action_and_owner(&entry->action, &mods->work_action);
  // A rule with its own list has used up the work action, so the next rule starts again from the
  // default; without a list the work action is left as it was.
  if (command->has_action_list) {
    reset_work_action(mods);
  } else if (entry->action.id != nullptr) {
    // The entry took the id over; the work action keeps its own copy.
    mods->work_action.id = strdup(entry->action.id);
  }
  // The entry takes the parsed lists by struct copy; the command's location is then emptied so
  // filter_command_free does not release lists the entry now owns.
  if (type == E_SELECTIVE) {
    entry->location = command->location;
    mod_security_init_location(&command->location);
  } else {
    // new_entry left the location empty; a plain filter rule looks at THE_REQUEST and POST_PAYLOAD
    // only.
    mod_security_set_filter_locations(&entry->location);
  }
  entry->keyword = owned_or_empty(command->text);
  // The entry owns the keyword now; nulling it keeps filter_command_free from releasing it.
  command->text = nullptr;
  // The "!" stays in the keyword; for "!admin" inverse is 1 and the keyword is still "!admin".
  entry->inverse = entry->keyword[0] == '!' ? 1 : 0;
  // The regex is never compiled here, so mod_security_fini_selective skips regfree for these
  // entries.
  entry->compiled = 0;
  return append_entry(mods, entry);
}

// A section entry keeps only its title (in keyword) and line; its action and location stay at
// their initial values.
int apply_section(t_mod_security* mods, filter_command* command) {
  t_selective* entry = new_entry(mods, E_SECTION, command->line);
  entry->keyword = owned_or_empty(command->text);
  command->text = nullptr;
  return append_entry(mods, entry);
}

int apply_include(t_mod_security* mods, filter_command* command) {
  t_selective* entry = new_entry(mods, E_INCLUDE, command->line);
  entry->keyword = owned_or_empty(command->text);
  entry->include_title = owned_or_empty(command->title);
  // Both strings now belong to the entry, so neither may be freed with the command.
  command->text = command->title = nullptr;
  return append_entry(mods, entry);
}

int apply_comment(t_mod_security* mods, filter_command* command) {
  // A comment inside comment text (a line "##x" gives the text "#x") ends the nested parse without
  // clearing in_comment_mode, so the outer call records the whole text as one comment entry.
  if (mods->in_comment_mode) return 1;
  char* text = owned_or_empty(command->text);
  command->text = nullptr;
  int line = command->line;
  // A comment that is not a rule must leave no trace in the work action,
  // e.g. "#SecFilterDefaultAction pass" reduces "pass" before the
  // directive itself is ignored.
  t_action saved_work;
  // clone_action keeps the own flags as well, so restoring saved_work brings back exactly the
  // state before the nested parse.
  mod_security_init_action(&saved_work);
  clone_action(&saved_work, &mods->work_action);

  // Plain prose in a comment is a syntax error for the grammar; it must not be reported.
  is_error = 0;
  // While set, new entries come out commented, settings are ignored, filter_begin_input leaves the
  // open file alone and append_entry ends the nested parse.
  mods->in_comment_mode = 1;
  // The comment's own line end has been read already; its text belongs to
  // the line before that.
  long saved_line = line_no;
  line_no = line > 0 ? line - 1 : 0;
  // push saves the file buffer and scanner mode, and pop restores them, so the outer parse resumes
  // right after the comment line.
  filter_scan_saved scanner;
  filter_scan_push_text(text, std::strlen(text), &scanner);
  filter_yyparse(mods);
  filter_scan_pop_text(&scanner);
  line_no = saved_line;

  // Still set: the text was not a rule, section or include line, so whatever it reduced is
  // discarded and the text is kept as a comment entry.
  if (mods->in_comment_mode) {
    mod_security_fini_action(&mods->work_action);
    // The struct assignment hands saved_work's strings to work_action; saved_work must not be
    // finalised after this.
    mods->work_action = saved_work;
    t_selective* entry = new_entry(mods, E_COMMENT, line);
    // new_entry marked it commented because comment mode is still on; a comment entry is not a
    // commented-out directive.
    entry->is_commented = 0;
    entry->keyword = text;
    AP_Add(&mods->selective, entry);
  } else {
    // The nested parse appended a directive entry and already updated the work action itself, so
    // the saved copy and the text are released.
    mod_security_fini_action(&saved_work);
    std::free(text);
  }
  mods->in_comment_mode = 0;
  is_error = 1;
  // 0 keeps the outer parse going after a comment line.
  return 0;
}

void apply_setting(t_mod_security* mods, const filter_command& command) {
  // For a byte range, value is the low byte and second the high one; other settings use value
  // only, cast to e_param.
  auto value = static_cast<e_param>(command.value);
  switch (command.kind) {
    case CMD_ENGINE: mods->engine = value; break;
    case CMD_SCANPOST: mods->scanpost = value; break;
    case CMD_INHERITANCE: mods->inheritance = value; break;
    case CMD_CHECK_URL_ENCODING: mods->check_url_encoding = value; break;
    case CMD_CHECK_UNICODE_ENCODING: mods->check_unicode_encoding = value; break;
    // For low 32 and high 126, bytes 32 through 126 are allowed and every other byte value is
    // cleared.
    case CMD_FORCE_BYTE_RANGE: mod_security_init_byte_range(mods, command.value, command.second); break;
    // The values come from the action list just reduced into work_action, not from the command.
    case CMD_DEFAULT_ACTION: apply_default_action(mods); break;
    default: break;
  }
}

}  // namespace

// calloc leaves text, title, second and has_action_list zero, so each rule or directive sets only
// what it uses.
filter_command* filter_command_new(filter_command_kind kind, unsigned value) {
  auto* command = static_cast<filter_command*>(std::calloc(1, sizeof(filter_command)));
  if (command == nullptr) {
    std::fprintf(stderr, "%s: out of memory\n", name);
    std::exit(2);
  }
  command->kind = kind;
  command->value = value;
  mod_security_init_location(&command->location);
  // Taken from the scanner: the line, counted from 1, where the last directive keyword was read.
  command->line = filter_directive_line();
  return command;
}

void filter_command_free(filter_command* command) {
  if (command == nullptr) return;
  std::free(command->text);
  std::free(command->title);
  mod_security_fini_location(&command->location);
  std::free(command);
}

// Takes ownership of keyword. A selective rule moves work_location's lists into the command and
// empties work_location, so the next location list starts empty and each list has one owner.
filter_command* filter_rule_command(t_mod_security* mods, filter_command_kind kind, char* keyword,
                                    unsigned has_action_list) {
  filter_command* command = filter_command_new(kind, 0);
  command->text = keyword;
  command->has_action_list = has_action_list;
  if (kind == CMD_SELECTIVE) {
    command->location = mods->work_location;
    mod_security_init_location(&mods->work_location);
  }
  return command;
}

// Every command is released here whatever its kind; the result is the accept flag from the apply
// step, and settings always give 0.
int filter_apply_command(t_mod_security* mods, filter_command* command) {
  int accept = 0;
  switch (command->kind) {
    case CMD_FILTER: accept = apply_filter(mods, E_FILTER, command); break;
    case CMD_SELECTIVE: accept = apply_filter(mods, E_SELECTIVE, command); break;
    case CMD_SECTION: accept = apply_section(mods, command); break;
    case CMD_INCLUDE: accept = apply_include(mods, command); break;
    case CMD_COMMENT: accept = apply_comment(mods, command); break;
    default:
      // Settings and default actions have no effect in comment mode.
      if (!mods->in_comment_mode) apply_setting(mods, *command);
      break;
  }
  filter_command_free(command);
  return accept;
}

// The text is copied; null is stored as "".
void set_config_file(const char* path) {
  config_file_storage = path != nullptr ? path : "";
  config_file = config_file_storage.c_str();
}

void filter_begin_input(t_mod_security* mods) {
  // A nested parse reads the comment text from memory; reopening the file would lose the outer
  // parse's place.
  if (mods->in_comment_mode) return;
  // Releases whatever file an earlier parse left open before the new one is started.
  filter_scan_end_file();
  FILE* file = std::fopen(config_file, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: can't open config file '%s'.\n", name, config_file);
    std::fflush(stderr);
    std::exit(1);
  }
  // line_no counts from 0 for each file opened.
  line_no = 0;
  filter_scan_start_file(file);
}

// Takes ownership of param and frees any earlier one, so when a list names a primary action twice,
// the last one and its parameter remain.
void filter_set_primary(t_mod_security* mods, e_action primary, char* param) {
  t_action& action = mods->work_action;
  action.primary = primary;
  std::free(action.primary_param);
  action.primary_param = param;
  action.own_primary = 1;
}

void filter_set_log(t_mod_security* mods, unsigned log) {
  mods->work_action.log = log;
  mods->work_action.own_log = 1;
}

// Takes ownership of program; a repeated exec keeps only the last text.
void filter_set_exec(t_mod_security* mods, char* program) {
  std::free(mods->work_action.exec);
  mods->work_action.exec = program;
  mods->work_action.own_exec = 1;
}

// chain and skipnext exclude each other; the one given last wins, e.g. chain then skipnext:2
// leaves chain 0 and skipnext 2.
void filter_set_chain(t_mod_security* mods) {
  mods->work_action.chain = 1;
  mods->work_action.skipnext = 0;
  mods->work_action.own_chain = 1;
}

void filter_set_skipnext(t_mod_security* mods, unsigned count) {
  mods->work_action.skipnext = count;
  mods->work_action.chain = 0;
  mods->work_action.own_skipnext = 1;
}

void filter_set_status(t_mod_security* mods, unsigned status) {
  mods->work_action.status = status;
  mods->work_action.own_status = 1;
}

void filter_set_pause(t_mod_security* mods, unsigned pause) {
  mods->work_action.pause = pause;
  mods->work_action.own_pause = 1;
}

// Ownership of id passes to the work action; it has no own flag and is moved into the rule's entry
// by copy_action_and_owner.
void filter_set_id(t_mod_security* mods, char* id) {
  std::free(mods->work_action.id);
  mods->work_action.id = id;
}

void filter_fixed_location(t_mod_security* mods, unsigned location) {
  // Indexes above 51 are ignored here; the flags 52..58 are set only by filter_named_location.
  if (location <= E_LAST_FIXED_LOCATION) mods->work_location.fixed[location] = 1;
}

// The lists array follows e_location from E_HTTP_header on, so kind - E_HTTP_header selects the
// list: 52 gives http and 58 (E_XML_variable) gives xml. A kind outside that range frees the name
// and adds nothing.
void filter_named_location(t_mod_security* mods, e_location kind, unsigned inverse, char* location_name) {
  t_location& where = mods->work_location;
  ARRAY_PTR* lists[] = {&where.http, &where.env, &where.arg, &where.cookie,
                        &where.file_name, &where.file_size, &where.xml};
  if (kind < E_HTTP_header || kind > E_XML_variable) {
    std::free(location_name);
    return;
  }
  if (kind == E_XML_variable && location_name != nullptr) {
    size_t length = std::strlen(location_name);
    // One trailing quote is dropped, e.g. "name'" becomes "name".
    if (length > 0 && location_name[length - 1] == '\'') location_name[length - 1] = '\0';
  }
  auto* variable = static_cast<t_location_var*>(std::malloc(sizeof(t_location_var)));
  if (variable == nullptr) {
    std::free(location_name);
    return;
  }
  variable->inverse = inverse;
  variable->name = owned_or_empty(location_name);
  // Besides adding the name, the kind's flag in fixed[52..58] marks that list as in use.
  AP_Add(lists[kind - E_HTTP_header], variable);
  where.fixed[kind] = 1;
}

const char* filter_parser_text(const char* text) {
  // Any other text is returned unchanged, as the same pointer.
  return std::strcmp(text, "memory exhausted") == 0 ? "parser stack overflow" : text;
}

void filter_yyerror(void* /*mods*/, const char* message) {
  // Silent during the nested parse of a comment line, where prose is expected not to parse.
  if (!is_error) return;
  std::fprintf(stderr, "%s: %s\n%s: text begin from: '%s'\n", name, message, name,
               filter_yytext != nullptr ? filter_yytext : "");
  print_error_place();
}

// line_no counts the line ends read so far, so the line printed is the one the scanner has
// reached.
void print_error_place() {
  std::fprintf(stderr, "%s: error in the config file '%s'%s%s%s, line %ld\n", name, config_file, "", "", "",
               line_no);
  std::fflush(stderr);
}
