/*
 * Loads XML files with libxml2 and reads an element's children as typed values. read_xml checks
 * that the file is readable, then parses it with network access off and libxml2's own output
 * silenced. It returns an XmlDoc only for a well-formed file with the expected root, and turns
 * each failure into a file error in Diagnostics. The free helpers walk an element's direct
 * children by name. Fields wraps one element so that text, boolean and integer reads fall back to
 * the caller's default and report bad values under a prefixed field name, and nested extends that
 * prefix for children.
 */
#include "tools/bwcompile/xml_doc.h"

#include <libxml/parser.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace bw::compiler {
namespace {

// The cast to unsigned char keeps bytes above 127 from reaching isspace as negative values. An
// all-blank string becomes empty.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// An empty name matches any element; text and comment nodes never match.
bool is_element(const xmlNode* n, std::string_view name) {
  if (n->type != XML_ELEMENT_NODE) return false;
  return name.empty() || name == reinterpret_cast<const char*>(n->name);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Keeps libxml2 from printing its own messages while we parse; we report
// the parser's last error ourselves.
void silent(void*, const char*, ...) {}

}  // namespace

XmlDoc read_xml(const std::string& path, std::string_view root, Diagnostics& diag) {
  // Checking first gives an errno message for a missing or unreadable file before libxml2 is
  // involved.
  if (::access(path.c_str(), R_OK) != 0) {
    diag.file_error(path, std::string("can't read: ") + std::strerror(errno));
    return nullptr;
  }
  // libxml2's generic error handler is process-wide, so it stays silent for every later parse too.
  xmlSetGenericErrorFunc(nullptr, silent);
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) {
    diag.file_error(path, "out of memory");
    return nullptr;
  }
  XmlDoc doc(xmlCtxtReadFile(ctxt, path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // A null document and one flagged not well-formed are both rejected. The parser's last error
  // supplies the line and a trimmed message, with a generic text when it has none.
  if (doc == nullptr || !ctxt->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    std::string why = "not well-formed XML";
    if (e != nullptr && e->message != nullptr) {
      why = "line " + std::to_string(e->line) + ": " + trim(e->message);
    }
    diag.file_error(path, "invalid XML: " + why);
    doc.reset();
  }
  xmlFreeParserCtxt(ctxt);
  if (doc == nullptr) return nullptr;
  xmlNode* top = xmlDocGetRootElement(doc.get());
  if (top == nullptr || !is_element(top, root)) {
    diag.file_error(path, "root element is not <" + std::string(root) + ">");
    return nullptr;
  }
  return doc;
}

xmlNode* first_child(const xmlNode* node, std::string_view name) {
  if (node == nullptr) return nullptr;
  for (xmlNode* c = node->children; c != nullptr; c = c->next)
    if (is_element(c, name)) return c;
  return nullptr;
}

std::vector<xmlNode*> child_elements(const xmlNode* node, std::string_view name) {
  std::vector<xmlNode*> out;
  if (node == nullptr) return out;
  for (xmlNode* c = node->children; c != nullptr; c = c->next)
    if (is_element(c, name)) out.push_back(c);
  return out;
}

std::string node_name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::string node_raw_text(const xmlNode* node) {
  if (node == nullptr) return {};
  // xmlNodeGetContent joins the text of all descendants, so child markup is dropped but its text
  // is kept.
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

std::string node_text(const xmlNode* node) { return trim(node_raw_text(node)); }

// The text is trimmed, then strtoll must consume all of it. Out-of-range values set errno and are
// refused. "+7" gives 7, while "4x" and "" fail and leave *value untouched.
bool parse_integer(std::string_view text, int64_t* value) {
  std::string t = trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

Fields::Fields(const xmlNode* node, Place place, Diagnostics& diag, std::string prefix)
    : node_(node), place_(std::move(place)), diag_(&diag), prefix_(std::move(prefix)) {}

std::string Fields::text(std::string_view name, std::string_view fallback) const {
  const xmlNode* c = first_child(node_, name);
  return c != nullptr ? node_text(c) : std::string(fallback);
}

std::string Fields::raw_text(std::string_view name) const { return node_raw_text(first_child(node_, name)); }

bool Fields::boolean(std::string_view name, bool fallback) const {
  const xmlNode* c = first_child(node_, name);
  if (c == nullptr) return fallback;
  // Trimmed and lowercased before comparing, so " TRUE " counts as true. Anything else is an error
  // and yields the fallback.
  std::string v = lower(node_text(c));
  if (v == "true" || v == "1") return true;
  if (v == "false" || v == "0") return false;
  error(name, "expected true or false, found '" + v + "'");
  return fallback;
}

// Only the first child with that name is read. Bounds are inclusive and values are not clamped: 0
// against 1..10 gives an error and the fallback.
int64_t Fields::integer(std::string_view name, int64_t fallback, int64_t min, int64_t max) const {
  const xmlNode* c = first_child(node_, name);
  if (c == nullptr) return fallback;
  std::string v = node_text(c);
  int64_t n = 0;
  if (!parse_integer(v, &n)) {
    error(name, "expected a decimal number, found '" + v + "'");
    return fallback;
  }
  if (n < min || n > max) {
    error(name, v + " is out of range " + std::to_string(min) + ".." + std::to_string(max));
    return fallback;
  }
  return n;
}

bool Fields::require(std::string_view name) const {
  if (has(name)) return true;
  error(name, "missing");
  return false;
}

void Fields::warn_unknown(const std::vector<std::string_view>& known) const {
  // Every child element is checked, so an unknown name that appears twice is warned about twice.
  // Repeats of known names pass without a message.
  for (const xmlNode* c : child_elements(node_)) {
    std::string n = node_name(c);
    bool found = false;
    for (std::string_view k : known) found = found || k == n;
    if (!found) warning(n, "unknown element ignored");
  }
}

void Fields::error(std::string_view name, std::string_view problem) const {
  diag_->error(place_, field(name), problem);
}

void Fields::warning(std::string_view name, std::string_view problem) const {
  diag_->warning(place_, field(name), problem);
}

void Fields::keyword_note(std::string_view name, KeywordNote note) const {
  diag_->keyword_note(place_, field(name), std::move(note));
}

Fields Fields::nested(std::string_view name) const {
  // For an absent child, first_child gives null, so the nested Fields returns fallbacks
  // everywhere. Prefixes accumulate, as in "syslog/" then "syslog/x/".
  return Fields(first_child(node_, name), place_, *diag_, field(name) + "/");
}

}  // namespace bw::compiler
