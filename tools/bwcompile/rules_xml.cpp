// Rules XML to rule records. Every rule element becomes one srule_t; every
// location of a search becomes one engine search with the search's keyword,
// so a keyword on "RECOMMENDED" (request line and arguments) gives two
// searches. Disabled rules are left out. Messages name the file, the rule
// ("request_rule 12", by its rule_id, or "#n" by position) and the field.
#include "tools/bwcompile/rules_xml.h"

#include <libxml/xpath.h>
#include <regex.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/detection/transform.h"
#include "tools/bwcompile/legacy_regex.h"
#include "tools/bwcompile/locations.h"
#include "tools/bwcompile/xml_doc.h"

namespace bw::compiler {
namespace {

constexpr size_t kMaxText = 65535;  // one container chunk: the loader's limit for a string
constexpr int64_t kMaxInt32 = INT32_MAX;

constexpr const char* kCategories[] = {
    "Whitelist (Permitted Access List)", "Upload Folders", "Paranoid", "Encoding", "Buffer Overflow",
    "SQL Injection", "Cross-Site Scripting", "Path Traversal", "Probing", "Remote Command Execution",
    "Cookie Manipulation", "Code Injection", "Windows Directories and Files", "XML Schema", "XPath Injection",
    "XPath Cross Site Scripting", "Compromised/Hacked Servers", "Anti-Proxy Protection",
    "Known Worms Signatures", "Bad User-Agents Signatures", "Known Spammer Crawlers",
};

struct ActionName {
  const char* name;
  e_action_t action;
};
// "redirect" blocks: whether a block redirects is the site's error handling.
constexpr ActionName kActions[] = {
    {"deny", E_deny}, {"redirect", E_deny}, {"allow", E_allow}, {"pass", E_pass},
    {"skip_category", E_skip_category}, {"skip_group", E_skip_group},
};

struct MaskName {
  const char* name;
  e_mask_t type;
};
constexpr MaskName kMaskTypes[] = {{"add", SM_ACTION_ADD}, {"remove", SM_ACTION_REMOVE}, {"modify", SM_ACTION_MODIFY}};

void silent(void*, const char*, ...) {}

bool xpath_compiles(const std::string& expr) {
  xmlSetGenericErrorFunc(nullptr, silent);
  xmlXPathCompExprPtr comp = xmlXPathCompile(reinterpret_cast<const xmlChar*>(expr.c_str()));
  if (comp == nullptr) return false;
  xmlXPathFreeCompExpr(comp);
  return true;
}

// A location element as written, before resolution.
struct LocationRef {
  LocationKind kind;
  std::string name;   // alias or fixed name, or dynamic type
  std::string value;  // dynamic value
  std::string label;  // for messages
};

std::vector<LocationRef> location_refs(const Fields& search) {
  std::vector<LocationRef> refs;
  const xmlNode* locations = first_child(search.node(), "locations");
  for (const xmlNode* loc : child_elements(locations)) {
    std::string tag = node_name(loc);
    if (tag == "location_alias") {
      refs.push_back({LocationKind::alias, node_text(loc), "", "alias '" + node_text(loc) + "'"});
    } else if (tag == "fixed_location") {
      refs.push_back({LocationKind::fixed, node_text(loc), "", "fixed location '" + node_text(loc) + "'"});
    } else if (tag == "dynamic_location") {
      std::string type = node_text(first_child(loc, "type"));
      std::string value = node_text(first_child(loc, "value"));
      refs.push_back({LocationKind::dynamic, type, value, "dynamic location '" + type + "' '" + value + "'"});
    } else {
      search.warning("locations/" + tag, "unknown element ignored");
    }
  }
  return refs;
}

// How the file's keywords are written: in the earlier release's Perl-style
// dialect (what the rule converter writes, so the default) or already for
// the engine (root attribute regex="posix", e.g. the shipped profile).
enum class Dialect { legacy, posix };

Dialect read_dialect(const Fields& top) {
  xmlChar* value = xmlGetProp(top.node(), reinterpret_cast<const xmlChar*>("regex"));
  if (value == nullptr) return Dialect::legacy;
  const std::string v(reinterpret_cast<const char*>(value));
  xmlFree(value);
  if (v == "posix") return Dialect::posix;
  if (v != "legacy") top.error("@regex", "expected legacy or posix, found '" + v + "'");
  return Dialect::legacy;
}

// The keyword in the engine's dialect. One that cannot be translated is
// kept as written and flagged: it still compiles (or is refused) as before.
std::string engine_pattern(const Fields& f, const std::string& keyword, Dialect dialect) {
  if (dialect == Dialect::posix) return keyword;
  RegexTranslation t = translate_legacy_regex(keyword);
  if (t.outcome == RegexTranslation::Outcome::translated) {
    f.keyword_note("keyword", {KeywordNote::Kind::translated, {}, keyword, t.pattern, {}});
  } else if (t.outcome == RegexTranslation::Outcome::untranslatable) {
    f.warning("keyword", "pattern '" + keyword + "' has no POSIX equivalent (" + t.problem + "); written unchanged");
    f.keyword_note("keyword", {KeywordNote::Kind::untranslated, {}, keyword, {}, t.problem});
  }
  return t.pattern;
}

// Checks the engine location's name the way the engine will use it.
void check_location_name(const Fields& f, const EngineLocation& loc, RuleSide side, const std::string& label) {
  const std::string field = "locations";
  bool header = side == RuleSide::request ? loc.id == TEXT_REQUEST_HEADER_VALUE : loc.id == TEXT_RESPONSE_HEADER_VALUE;
  bool xpath = side == RuleSide::request ? loc.id == TEXT_REQUEST_XML_VALUE : loc.id == TEXT_RESPONSE_XML_VALUE;
  bool named = header || xpath ||
               (side == RuleSide::request && (loc.id == TEXT_PARAMETER_VALUE || loc.id == TEXT_ENVVAR_VALUE ||
                                              loc.id == TEXT_COOKIE_VALUE));
  if (named && loc.name.empty()) return f.error(field, label + ": value is empty");
  if (side == RuleSide::request && loc.id == TEXT_ENVVAR_VALUE && loc.name != "REMOTE_ADDR")
    f.warning(field, label + ": the engine reads no variable but REMOTE_ADDR; this search never matches");
  if (loc.name.size() > kMaxText) return f.error(field, label + ": value longer than 65535 bytes");
  if (header) {
    std::string why = pattern_error(loc.name);
    if (!why.empty()) f.error(field, label + ": header name pattern does not compile: " + why);
  } else if (side == RuleSide::request && loc.id == TEXT_COOKIE_VALUE) {
    std::string why = pattern_error(loc.name + "=");
    if (!why.empty()) f.error(field, label + ": cookie name pattern does not compile: " + why);
  } else if (xpath && !xpath_compiles(loc.name)) {
    f.error(field, label + ": XPath expression does not compile");
  }
}

// One search element (primary_search or secondary_search): keyword,
// inverse, locations. Appends one SearchSpec per engine location.
// The built-in detector a search names in place of a keyword.
int read_detector(const Fields& f) {
  const std::string name = f.text("detector");
  if (name == "sql") return DETECTOR_SQL;
  if (name == "html") return DETECTOR_HTML;
  if (name == "shell") return DETECTOR_SHELL;
  f.error("detector", "unknown detector '" + name + "' (sql, html, shell)");
  return DETECTOR_NONE;
}

// The transformations of a search, applied in the order written: names
// separated by blanks or commas.
std::vector<unsigned char> read_transforms(const Fields& f) {
  std::vector<unsigned char> codes;
  std::string names = f.text("transforms");
  for (char& c : names)
    if (c == ',') c = ' ';
  size_t at = 0;
  while ((at = names.find_first_not_of(" \t\r\n", at)) != std::string::npos) {
    const size_t end = std::min(names.find_first_of(" \t\r\n", at), names.size());
    const std::string name = names.substr(at, end - at);
    at = end;
    const auto t = bw::detection::transform_from_name(name);
    if (!t) {
      f.error("transforms", "unknown transformation '" + name + "'");
      continue;
    }
    codes.push_back(static_cast<unsigned char>(*t));
  }
  if (codes.size() > SEARCH_TRANSFORMS_MAX)
    f.error("transforms", "more than " + std::to_string(SEARCH_TRANSFORMS_MAX) + " transformations");
  return codes;
}

void read_search(const Fields& f, RuleSide side, Dialect dialect, std::vector<SearchSpec>* out) {
  f.warn_unknown({"keyword", "detector", "transforms", "inverse", "locations"});
  bool inverse = f.boolean("inverse", false);
  std::string pattern;
  int detector = DETECTOR_NONE;
  std::vector<unsigned char> transforms;
  if (f.has("transforms")) transforms = read_transforms(f);
  if (f.has("detector")) {
    if (f.has("keyword")) f.error("detector", "a search has a keyword or a detector, not both");
    detector = read_detector(f);
    if (side != RuleSide::request) f.error("detector", "detectors inspect request texts only");
  } else if (f.require("keyword")) {
    pattern = unescape_keyword(f.raw_text("keyword"));  // blanks are part of a pattern
    // The legacy language marks an inverted keyword with a leading "!" and
    // the converter keeps it beside inverse=true; as part of the pattern it
    // would demand a literal "!" and, inverted, match nearly every request.
    if (inverse && !pattern.empty() && pattern[0] == '!') pattern.erase(0, 1);
    const std::string keyword = pattern;
    if (!pattern.empty()) pattern = engine_pattern(f, keyword, dialect);
    if (pattern.empty()) {
      f.error("keyword", "empty");
    } else if (pattern.size() > kMaxText) {
      f.error("keyword", "longer than 65535 bytes");
    } else {
      std::string why = pattern_error(pattern);
      if (!why.empty()) {
        f.error("keyword", "pattern '" + pattern + "' does not compile: " + why);
        f.keyword_note("keyword", {KeywordNote::Kind::not_compiling, {}, keyword, pattern, why});
      }
    }
  }
  if (!f.require("locations")) return;
  std::vector<LocationRef> refs = location_refs(f);
  if (refs.empty()) f.error("locations", "no location");
  for (const LocationRef& ref : refs) {
    LocationResult r = resolve_location(side, ref.kind, ref.name, ref.value);
    switch (r.status) {
      case LocationResult::ok:
        for (const EngineLocation& loc : r.targets) {
          check_location_name(f, loc, side, ref.label);
          out->push_back({pattern, inverse, loc.id, loc.name, detector, transforms});
        }
        break;
      case LocationResult::not_inspected:
        f.warning("locations", ref.label + " is not inspected by the engine; search left out");
        break;
      case LocationResult::response_only:
        f.error("locations", ref.label + " is a response location; a rule on it belongs under response_rules");
        break;
      case LocationResult::unknown:
        f.error("locations", "unknown " + ref.label);
        break;
    }
  }
}

// True when every location of the rule's searches names a response
// location: such a rule (converted legacy output filters) is compiled as a
// response rule.
bool only_response_locations(const Fields& rule) {
  int response = 0, other = 0;
  std::vector<const xmlNode*> searches{first_child(rule.node(), "primary_search")};
  for (const xmlNode* s : child_elements(first_child(rule.node(), "secondary_searches"), "secondary_search"))
    searches.push_back(s);
  Diagnostics scratch;
  for (const xmlNode* s : searches) {
    for (const LocationRef& ref : location_refs(Fields(s, rule.place(), scratch))) {
      LocationResult r = resolve_location(RuleSide::request, ref.kind, ref.name, ref.value);
      (r.status == LocationResult::response_only ? response : other)++;
    }
  }
  return response > 0 && other == 0;
}

e_action_t read_action(const Fields& f) {
  if (!f.require("action")) return E_deny;
  std::string name = f.text("action");
  for (const ActionName& a : kActions)
    if (name == a.name) return a.action;
  f.error("action", "unknown action '" + name + "'");
  return E_deny;
}

// The head of a rule: everything but its searches.
void read_rule_head(const Fields& f, RuleSpec* rule) {
  std::string op = f.text("operation", "any");
  if (op == "all") {
    rule->op = E_all;
  } else if (op != "any") {
    f.error("operation", "expected any or all, found '" + op + "'");
  }
  if (!f.text("uri").empty()) f.error("uri", "a rule limited to a URI is not supported by the engine");
  f.boolean("inverse_uri", false);
  if (f.boolean("log", true)) rule->sec_action |= SEC_ACTION_LOG;
  rule->category = f.text("category_id");
  rule->subcategory = f.text("subcategory_id");
  if (rule->category.size() > kMaxText) f.error("category_id", "longer than 65535 bytes");
  if (rule->subcategory.size() > kMaxText) f.error("subcategory_id", "longer than 65535 bytes");
  rule->category_id = category_number(rule->category);
  rule->action = read_action(f);
  rule->group_id = static_cast<int>(f.integer("group", 0, INT32_MIN, kMaxInt32));
  rule->pause_elapse = static_cast<unsigned int>(f.integer("tarpit", 0, 0, kMaxInt32));
  if (rule->pause_elapse > 0) rule->sec_action |= SEC_ACTION_PAUSE;
  rule->severity = static_cast<unsigned int>(f.integer("severity", 0, 0, kMaxInt32));
  f.integer("weight", 0, INT32_MIN, kMaxInt32);  // not used by the engine
}

std::string rule_label(const xmlNode* node, const std::string& tag, size_t position) {
  std::string id = node_text(first_child(node, "rule_id"));
  return tag + " " + (id.empty() ? "#" + std::to_string(position) : id);
}

void read_rule(const xmlNode* node, const Place& place, RuleSide side, Dialect dialect, Diagnostics& diag,
               RuleSet* out) {
  Fields f(node, place, diag);
  f.warn_unknown({"rule_id", "enabled", "operation", "uri", "inverse_uri", "log", "category_id", "subcategory_id",
                  "action", "group", "tarpit", "severity", "weight", "primary_search", "secondary_searches"});
  // A disabled rule is not compiled at all: converted legacy files keep
  // their commented-out rules this way, patterns the engine may not accept
  // included.
  if (!f.boolean("enabled", true)) return;
  RuleSpec rule;
  read_rule_head(f, &rule);
  if (side == RuleSide::request && only_response_locations(f)) {
    side = RuleSide::response;
    f.warning("locations", "every location is a response location; compiled as a response rule");
  }
  if (f.require("primary_search")) read_search(f.nested("primary_search"), side, dialect, &rule.searches);
  const xmlNode* secondary = first_child(node, "secondary_searches");
  size_t n = 0;
  for (const xmlNode* s : child_elements(secondary)) {
    ++n;
    std::string tag = node_name(s);
    if (tag != "secondary_search") {
      f.warning("secondary_searches/" + tag, "unknown element ignored");
      continue;
    }
    read_search(Fields(s, place, diag, "secondary_searches/secondary_search #" + std::to_string(n) + "/"), side,
                dialect, &rule.searches);
  }
  if (rule.searches.empty()) f.warning("locations", "no location the engine inspects: the rule never fires");
  (side == RuleSide::request ? out->request : out->response).push_back(std::move(rule));
}

void read_mask(const xmlNode* node, const Place& place, Diagnostics& diag, RuleSet* out) {
  Fields f(node, place, diag);
  f.warn_unknown({"enabled", "type", "header", "value"});
  if (!f.boolean("enabled", true)) return;
  MaskSpec mask;
  if (f.require("type")) {
    std::string type = f.text("type");
    bool found = false;
    for (const MaskName& m : kMaskTypes) {
      if (type == m.name) {
        mask.type = m.type;
        found = true;
      }
    }
    if (!found) f.error("type", "unknown mask type '" + type + "'");
  }
  mask.header = f.text("header");
  mask.value = f.text("value");
  if (mask.header.empty()) f.error("header", "missing or empty");
  if (mask.header.find_first_of(" \t:\r\n") != std::string::npos) f.error("header", "not a header name");
  if (mask.type != SM_ACTION_REMOVE && mask.value.empty()) f.error("value", "missing or empty");
  if (mask.header.size() > kMaxText || mask.value.size() > kMaxText) f.error("value", "longer than 65535 bytes");
  out->masks.push_back(std::move(mask));
}

// An upload rule: uploaded files whose names match file_name must carry
// the signature their extension announces; the engine blocks one that does
// not. It becomes a request rule on the upload location, after the
// request rules.
void read_upload_rule(const xmlNode* node, const Place& place, Diagnostics& diag, std::vector<RuleSpec>* out) {
  Fields f(node, place, diag);
  f.warn_unknown({"rule_id", "enabled", "log", "category_id", "subcategory_id", "severity", "file_name"});
  if (!f.boolean("enabled", true)) return;
  RuleSpec rule;
  if (f.boolean("log", true)) rule.sec_action |= SEC_ACTION_LOG;
  rule.category = f.text("category_id");
  rule.subcategory = f.text("subcategory_id");
  rule.category_id = category_number(rule.category);
  rule.severity = static_cast<unsigned int>(f.integer("severity", 0, 0, kMaxInt32));
  std::string file_name;
  if (f.require("file_name")) {
    file_name = unescape_keyword(f.raw_text("file_name"));
    std::string why = file_name.empty() ? "empty" : pattern_error(file_name);
    if (!why.empty()) f.error("file_name", "pattern '" + file_name + "' does not compile: " + why);
  }
  // The engine decides an upload location by its name alone; the pattern
  // only has to compile for the search to count.
  rule.searches.push_back({file_name, false, TEXT_UPLOAD_FILES, file_name, DETECTOR_NONE, {}});
  out->push_back(std::move(rule));
}

}  // namespace

std::string unescape_keyword(std::string_view text) {
  static constexpr struct {
    std::string_view escaped;
    char plain;
  } kEscapes[] = {{"&#38;", '&'}, {"&#60;", '<'}, {"&#62;", '>'}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& e : kEscapes) {
      if (text.substr(i, e.escaped.size()) == e.escaped) {
        out += e.plain;
        i += e.escaped.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

unsigned int category_number(std::string_view category) {
  for (size_t i = 0; i < sizeof kCategories / sizeof kCategories[0]; ++i)
    if (category == kCategories[i]) return static_cast<unsigned int>(i + 1);
  return 0;
}

std::string pattern_error(const std::string& pattern) {
  regex_t re;
  int rc = ::regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB);
  if (rc == 0) {
    ::regfree(&re);
    return {};
  }
  char buf[256];
  ::regerror(rc, &re, buf, sizeof buf);
  return buf;
}

void read_rules_xml(const std::string& path, RuleSet* out, Diagnostics& diag) {
  XmlDoc doc = read_xml(path, "velmont_rules", diag);
  if (doc == nullptr) return;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  Fields top(root, Place{path, {}}, diag);
  top.warn_unknown({"request_rules", "response_rules", "server_mask_actions", "upload_rules"});
  const Dialect dialect = read_dialect(top);

  struct Section {
    const char* list;
    const char* item;
  };
  const Section sections[] = {{"request_rules", "request_rule"},
                              {"response_rules", "response_rule"},
                              {"server_mask_actions", "server_mask_action"},
                              {"upload_rules", "upload_rule"}};
  std::vector<RuleSpec> uploads;
  for (const Section& s : sections) {
    size_t position = 0;
    for (const xmlNode* node : child_elements(first_child(root, s.list))) {
      ++position;
      std::string tag = node_name(node);
      if (tag != s.item) {
        top.warning(std::string(s.list) + "/" + tag, "unknown element ignored");
        continue;
      }
      Place place{path, rule_label(node, tag, position)};
      if (tag == "request_rule") read_rule(node, place, RuleSide::request, dialect, diag, out);
      if (tag == "response_rule") read_rule(node, place, RuleSide::response, dialect, diag, out);
      if (tag == "server_mask_action") read_mask(node, Place{path, tag + " #" + std::to_string(position)}, diag, out);
      if (tag == "upload_rule") read_upload_rule(node, place, diag, &uploads);
    }
  }
  for (RuleSpec& u : uploads) out->request.push_back(std::move(u));
}

}  // namespace bw::compiler
