// Rules converter (see sqlite_rules.h).
//
// The rules XML is written by hand, byte for byte: tab indentation, one
// element per line, no declaration and no line end after the last line;
// the administration side reads exactly this layout. Only the keyword is
// escaped; category, id, action and location values go out as they are.
// Legacy redirect targets, exec programs, chain, skip, status and pause
// have no place in the rules XML and are dropped.
#include "migration/ruleconv/sqlite_rules.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/velmont_paths.h"
#include "migration/common/severity.h"
#include "migration/common/sub_categories.h"

namespace {

// Longest keyword and category text the rules XML takes.
constexpr size_t kMaxText = 4095;

// Reset to 0 by filter_parser. Callers pass its current value as `number`, and get_selective
// increments it only once a rule passes the limits. So the first rule written gets 0, the next
// gets 1, and skipped rules use up no number.
int rule_id = 0;
// The category for the rules that follow. Sections in the main file store the mapped title, and
// sections in included files store their raw keyword. The value carries over from an included file
// back into the main file.
std::string section_name;
// Used for entries whose action has no own_primary. filter_parser overwrites it with the main
// file's default action before any rule is written.
std::string default_primary_action = "deny";
// The main file's parse state, filled by init_mods and released by mod_security_fini on every
// return path of filter_parser.
t_mod_security mod_security;

// Section titles are compared against these exactly. A title that is not listed falls back to the
// first entry.
const char* const kCategories[] = {
    "Whitelist (Permitted Access List)", "Upload Folders", "Paranoid", "Encoding", "Buffer Overflow",
    "SQL Injection", "Cross-Site Scripting", "Path Traversal", "Probing", "Remote Command Execution",
    "Cookie Manipulation", "Code Injection", "Windows Directories and Files", "XML Schema",
    "XPath Injection", "XPath Cross Site Scripting", "Compromised/Hacked Servers", "Anti-Proxy Protection",
    "Known Worms Signatures", "Bad User-Agents Signatures", "Known Spammer Crawlers"};

// alias selects <location_alias> instead of <fixed_location> for the same name.
struct MappedLocation {
  bool alias;
  const char* name;
};

// Legacy fixed location (e_location 0..51) -> what the rules XML names.
const MappedLocation kLocationMap[E_LAST_FIXED_LOCATION + 1] = {
    {true, "REMOTE_ADDR"},      {true, "REMOTE_HOST"},      {true, "REMOTE_USER"},
    {false, "REMOTE_IDENT"},    {false, "REQUEST_METHOD"},  {false, "SCRIPT_NAME"},
    {true, "PATH_INFO"},        {false, "PARAMETERS"},      {true, "AUTH_TYPE"},
    {false, "DOCUMENT_ROOT"},   {false, "SERVER_ADMIN"},    {true, "SERVER_NAME"},
    {false, "SERVER_ADDR"},     {true, "SERVER_PROTOCOL"},  {false, "SERVER_SOFTWARE"},
    {false, "TIME_YEAR"},       {false, "TIME_MON"},        {false, "TIME_DAY"},
    {false, "TIME_HOUR"},       {false, "TIME_MIN"},        {false, "TIME_SEC"},
    {false, "TIME_WDAY"},       {false, "TIME"},            {false, "API_VERSION"},
    {false, "FIRST_REQUEST_LINE"}, {true, "URI"},           {false, "SCRIPT_NAME"},
    {false, "PARAMETERS"},      {false, "PARAMETERS"},      {false, "PARAMETERS"},
    {false, "PARAMETERS"},      {false, "PARAMETERS_VALUES"}, {false, "COOKIES_NAMES"},
    {false, "COOKIES_VALUES"},  {false, "SCRIPT_UID"},      {false, "SCRIPT_GID"},
    {false, "SCRIPT_USERNAME"}, {false, "SCRIPT_GROUPNAME"}, {false, "SCRIPT_MODE"},
    {false, "ARGS_COUNT"},      {false, "COOKIES_COUNT"},   {false, "REQUEST_HEADERS"},
    {false, "REQUEST_HEADERS"}, {false, "REQUEST_HEADERS"}, {false, "REQUEST_HEADERS"},
    {false, "FILES_COUNT"},     {false, "UPLOAD_FILENAMES"}, {false, "FILES_SIZES"},
    {false, "REQUEST_XML_VALUES"}, {false, "RESPONSE_BODY"}, {false, "RESPONSE_HEADERS"},
    {false, "RESPONSE_STATUS"}};

// Built by get_rule_type and consumed only by write_locations to choose between the RECOMMENDED
// alias, a single fixed location and a full listing.
struct RuleType {
  int count;          // fixed locations (the parameter set counts once) plus named ones
  int index;          // highest fixed location set
  bool only_dynamic;  // no fixed location at all
};

// Only when exactly four fixed locations are set, and they are these four, are they treated as one
// location. get_rule_type then represents them by E_POST_PAYLOAD.
bool is_parameter_set(const t_location& location, int count) {
  return count == 4 && location.fixed[E_QUERY_STRING] && location.fixed[E_IS_SUBREQ] &&
         location.fixed[E_POST_PAYLOAD] && location.fixed[E_ARGS];
}

// Kinds 0..6 index kNamedTypes too, and both loops run to 7. Any kind above 5 yields the xml list.
const ARRAY_PTR* named_list(const t_location& location, int kind) {
  switch (kind) {
    case 0: return &location.http;
    case 1: return &location.env;
    case 2: return &location.arg;
    case 3: return &location.cookie;
    case 4: return &location.file_name;
    case 5: return &location.file_size;
    default: return &location.xml;
  }
}

// Kinds 4 and 5 have empty type text, so file-name and file-size entries are written with an empty
// <type>.
const char* const kNamedTypes[] = {"REQUEST_HEADER_VALUE", "ENVVAR_VALUE", "PARAMETER_VALUE", "COOKIE_VALUE",
                                   "", "", "REQUEST_XML_VALUE"};

// Example: fixed locations E_THE_REQUEST and E_POST_PAYLOAD plus one header name give count 3,
// index set to the larger of the two, and only_dynamic false. Two cookie names and no fixed
// location give count 2, index -1 and only_dynamic true.
RuleType get_rule_type(const t_selective* entry) {
  RuleType type{0, -1, false};
  for (int k = 0; k <= E_LAST_FIXED_LOCATION; ++k) {
    if (!entry->location.fixed[k]) continue;
    ++type.count;
    type.index = k;
  }
  if (is_parameter_set(entry->location, type.count)) {
    type.count = 1;
    type.index = E_POST_PAYLOAD;
  }
  // Taken before the named lists are added, so it reflects fixed locations only.
  type.only_dynamic = type.count == 0;
  for (int kind = 0; kind < 7; ++kind) type.count += named_list(entry->location, kind)->num;
  return type;
}

// location must lie in 0..E_LAST_FIXED_LOCATION because the table is indexed without a check.
void write_fixed(FILE* file, int location) {
  const MappedLocation& mapped = kLocationMap[location];
  if (mapped.alias) {
    std::fprintf(file, "\t\t\t\t\t<location_alias>%s</location_alias>\n", mapped.name);
  } else {
    std::fprintf(file, "\t\t\t\t\t<fixed_location>%s</fixed_location>\n", mapped.name);
  }
}

void write_dynamic_locations(FILE* file, const t_location& location, int kind) {
  const ARRAY_PTR* list = named_list(location, kind);
  for (int k = 0; k < list->num; ++k) {
    const char* value = static_cast<const t_location_var*>(list->data[k])->name;
    // Only a header named exactly "USER_AGENT" becomes the alias. Other kinds with that name stay
    // dynamic.
    if (kind == 0 && std::strcmp(value, "USER_AGENT") == 0) {
      std::fprintf(file, "\t\t\t\t\t<location_alias>USER_AGENT</location_alias>\n");
      continue;
    }
    std::fprintf(file, "\t\t\t\t\t<dynamic_location>\n");
    std::fprintf(file, "\t\t\t\t\t\t<type>%s</type>\n", kNamedTypes[kind]);
    std::fprintf(file, "\t\t\t\t\t\t<value>%s</value>\n", value);
    std::fprintf(file, "\t\t\t\t\t</dynamic_location>\n");
  }
}

void write_locations(FILE* file, const t_selective* entry, const RuleType& type) {
  const t_location& location = entry->location;
  // A count of 2 with both of these flags set means no named entries exist, so the pair collapses
  // into the RECOMMENDED alias.
  if (type.count == 2 && location.fixed[E_THE_REQUEST] && location.fixed[E_POST_PAYLOAD]) {
    std::fprintf(file, "\t\t\t\t\t<location_alias>RECOMMENDED</location_alias>\n");
  } else if (type.count == 1 && !type.only_dynamic) {
    write_fixed(file, type.index);
  } else {
    // This branch is also reached by a collapsed parameter set that comes with named entries. In
    // that case its four flags are written one by one, and several of them map to the same name.
    for (int k = 0; k <= E_LAST_FIXED_LOCATION; ++k) {
      if (location.fixed[k]) write_fixed(file, k);
    }
  }
  // Named locations always follow the fixed ones, in kind order.
  for (int kind = 0; kind < 7; ++kind) write_dynamic_locations(file, location, kind);
}

const char* category_for_section(const char* title) {
  for (const char* category : kCategories) {
    if (std::strcmp(title, category) == 0) return category;
  }
  return kCategories[0];
}

// The trailing slash is kept so file names can be appended directly. A path with no slash gives an
// empty prefix, which resolves against the working directory.
std::string directory_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? std::string(path, slash + 1) : std::string();
}

// Name of an include-list line: from its ninth byte up to the first blank,
// or up to the line end when there is no blank.
std::string include_list_name(const char* line) {
  // Example: "include site.conf\n" starts its name at byte 8, and strcspn stops at the newline,
  // giving "site.conf". Lines of eight bytes or fewer give an empty name.
  size_t length = std::strlen(line);
  if (length <= 8) return std::string();
  const char* start = line + 8;
  size_t span = std::strcspn(start, " \t\r\n");
  return std::string(start, span);
}

bool ends_with(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Entries of type E_INCLUDE are ignored here, so includes are followed only one level deep.
// Section keywords are stored without mapping through kCategories.
void write_entry_rules(const t_mod_security& mods, FILE* file, const char* source_file) {
  for (int k = 0; k < mods.selective.num; ++k) {
    auto* entry = static_cast<t_selective*>(mods.selective.data[k]);
    if (entry->type == E_FILTER || entry->type == E_SELECTIVE) {
      get_selective(entry, file, rule_id, source_file);
    } else if (entry->type == E_SECTION) {
      section_name = entry->keyword != nullptr ? entry->keyword : "";
    }
  }
}

void get_include(const char* include_file, FILE* file, const std::string& path) {
  // Both the list and the names it contains are resolved against the main filter file's directory.
  std::string list_path = path + include_file;
  FILE* list = std::fopen(list_path.c_str(), "r");
  if (list == nullptr) {
    std::printf("error open include '%s'\n", list_path.c_str());
    std::fflush(stdout);
    return;
  }
  char line[4096];
  while (std::fgets(line, sizeof(line), list) != nullptr) {
    std::string name = include_list_name(line);
    // Names without the .conf suffix are skipped, and so are blank and short lines.
    if (!ends_with(name, ".conf")) continue;
    std::string included_path = path + name;
    t_mod_security included;
    int result = init_mods(&included, included_path.c_str());
    // The first file that fails to parse stops the rest of the list. Rules from earlier files are
    // already written and stay in the output.
    if (result != 0) {
      std::printf("error stat '%s'\n", name.c_str());
      std::fflush(stdout);
      mod_security_fini(&included);
      break;
    }
    write_entry_rules(included, file, included_path.c_str());
    mod_security_fini(&included);
  }
  std::fclose(list);
}

void write_head(FILE* file) { std::fprintf(file, "<velmont_rules>\n\t<request_rules>\n"); }

void write_tail(FILE* file) {
  std::fprintf(file,
               "\t</request_rules>\n\t<response_rules>\n\t</response_rules>\n\t<server_mask_actions>\n"
               "\t</server_mask_actions>\n\t<upload_rules>\n\t</upload_rules>\n</velmont_rules>");
}

}  // namespace

const char* get_primary_action(const t_action* action) {
  static const char* const names[] = {"deny", "pass", "allow", "redirect"};
  int primary = static_cast<int>(action->primary);
  // Maps the enum by position up to E_redirect. Any other value writes the literal "<unknown>" as
  // the rule's action.
  return primary >= 0 && primary <= E_redirect ? names[primary] : "<unknown>";
}

char* enc_for_xml(const char* text) {
  // Text with none of the three characters is copied unchanged. Otherwise each one grows to nine
  // bytes, so the doubled reserve is only a starting size. The caller frees the result with free.
  if (std::strpbrk(text, "&<>") == nullptr) return strdup(text);
  std::string escaped;
  escaped.reserve(std::strlen(text) * 2);
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': escaped += "&amp;#38;"; break;
      case '<': escaped += "&amp;#60;"; break;
      case '>': escaped += "&amp;#62;"; break;
      default: escaped += *p;
    }
  }
  return strdup(escaped.c_str());
}

int get_selective(const t_selective* entry, FILE* file, int number, const char* source_file) {
  const char* keyword = entry->keyword != nullptr ? entry->keyword : "";
  const t_action& action = entry->action;
  size_t keyword_length = std::strlen(keyword);
  // Both limits are checked before rule_id moves, so a skipped entry leaves the numbering
  // untouched.
  if (keyword_length > kMaxText) {
    std::fprintf(stderr, "%s, line %d: keyword of %zu bytes is longer than %zu, rule skipped\n", source_file,
                 entry->line, keyword_length, kMaxText);
    std::fflush(stderr);
    return 0;
  }
  if (section_name.size() > kMaxText) {
    std::fprintf(stderr, "%s, line %d: category of %zu bytes is longer than %zu, rule skipped\n", source_file,
                 entry->line, section_name.size(), kMaxText);
    std::fflush(stderr);
    return 0;
  }
  RuleType type = get_rule_type(entry);
  ++rule_id;
  // The lookup cache lives in the entry; the table it indexes is the one
  // loaded for this conversion.
  int* cache = const_cast<int*>(&entry->subcategory_index);
  // With no id, severity is 0 and the subcategory element is empty.
  int severity = action.id != nullptr ? get_severity(action.id, cache) : 0;
  const char* action_name = action.own_primary ? get_primary_action(&action) : default_primary_action.c_str();
  char* escaped = enc_for_xml(keyword);

  std::fprintf(file, "\t\t<request_rule>\n");
  std::fprintf(file, "\t\t\t<rule_id>%d</rule_id>\n", number);
  // Commented entries are still converted, marked as disabled.
  std::fprintf(file, "\t\t\t<enabled>%s</enabled>\n", entry->is_commented ? "false" : "true");
  std::fprintf(file, "\t\t\t<operation>any</operation>\n");
  std::fprintf(file, "\t\t\t<uri></uri>\n");
  std::fprintf(file, "\t\t\t<inverse_uri>false</inverse_uri>\n");
  // Only a log value of exactly 1 gives true.
  std::fprintf(file, "\t\t\t<log>%s</log>\n", action.log == 1 ? "true" : "false");
  std::fprintf(file, "\t\t\t<category_id>%s</category_id>\n", section_name.c_str());
  std::fprintf(file, "\t\t\t<subcategory_id>%s</subcategory_id>\n", action.id != nullptr ? action.id : "");
  std::fprintf(file, "\t\t\t<action>%s</action>\n", action_name);
  std::fprintf(file, "\t\t\t<tarpit>0</tarpit>\n");
  std::fprintf(file, "\t\t\t<severity>%d</severity>\n", severity);
  std::fprintf(file, "\t\t\t<weight>50</weight>\n");
  std::fprintf(file, "\t\t\t<primary_search>\n");
  // A null from strdup is written as an empty keyword instead of being passed to fprintf.
  std::fprintf(file, "\t\t\t\t<keyword>%s</keyword>\n", escaped != nullptr ? escaped : "");
  std::fprintf(file, "\t\t\t\t<inverse>%s</inverse>\n", entry->inverse ? "true" : "false");
  std::fprintf(file, "\t\t\t\t<locations>\n");
  write_locations(file, entry, type);
  std::fprintf(file, "\t\t\t\t</locations>\n");
  std::fprintf(file, "\t\t\t</primary_search>\n");
  std::fprintf(file, "\t\t\t<secondary_searches>\n");
  std::fprintf(file, "\t\t\t</secondary_searches>\n");
  std::fprintf(file, "\t\t</request_rule>\n");
  std::free(escaped);
  return 1;
}

int filter_parser(const char* filter_file, const char* out_xml) {
  std::string path = directory_of(filter_file);
  int result = init_mods(&mod_security, filter_file);
  // The category tables are loaded before the parse result is checked, so they are loaded even
  // when the main file fails.
  std::string categories = bw::root_path("webservice/categories.xml");
  init_subcategories(categories.c_str());
  init_severity(categories.c_str());
  rule_id = 0;
  section_name.clear();
  // A parse failure returns 0 before the output is opened, and main treats 0 as success.
  if (result != 0) {
    std::printf("error\n");
    std::fflush(stdout);
    mod_security_fini(&mod_security);
    return 0;
  }
  FILE* file = std::fopen(out_xml, "w");
  if (file == nullptr) {
    std::fprintf(stderr, "ruleconv: Can't open '%s' for output: %s\n", out_xml, std::strerror(errno));
    std::fflush(stderr);
    mod_security_fini(&mod_security);
    return -1;
  }
  write_head(file);
  default_primary_action = get_primary_action(&mod_security.default_action);
  for (int k = 0; k < mod_security.selective.num; ++k) {
    auto* entry = static_cast<t_selective*>(mod_security.selective.data[k]);
    switch (entry->type) {
      case E_FILTER:
      case E_SELECTIVE:
        get_selective(entry, file, rule_id, filter_file);
        break;
      case E_SECTION:
        section_name = category_for_section(entry->keyword != nullptr ? entry->keyword : "");
        break;
      case E_INCLUDE:
        get_include(entry->keyword != nullptr ? entry->keyword : "", file, path);
        break;
      case E_COMMENT:
        break;
    }
  }
  write_tail(file);
  mod_security_fini(&mod_security);
  // The error flag is read before fclose, because the stream cannot be used afterwards. fclose
  // itself can fail while flushing buffered output.
  bool written = !std::ferror(file);
  if (std::fclose(file) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "ruleconv: Can't write '%s': %s\n", out_xml, std::strerror(errno));
    std::fflush(stderr);
    return -1;
  }
  return 1;
}
