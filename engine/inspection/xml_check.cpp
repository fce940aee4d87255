// XML body checks; see xml_check.h.
#include "engine/inspection/xml_check.h"

#include <libxml/parser.h>

#include <cstdio>
#include <cstring>

#include "engine/core/globals.h"
#include "engine/core/late_binding.h"
#include "engine/inspection/detection_match.h"
#include "engine/inspection/xml_reader_binding.h"
#include "engine/logging/event_record.h"

extern "C" {
// The parsed body shared by every check of the request: xml_init sets it, xml_fini frees it and
// resets it to null, and xml_get_xpath_object evaluates against whatever it holds, so the checks
// belong between those two calls.
xmlDocPtr doc = nullptr;
}

namespace bw::inspection {

// No network, no external DTD, no entity substitution (XML_PARSE_NOENT
// absent), libxml2's depth and amplification limits kept (XML_PARSE_HUGE
// absent); parse errors are not printed, since they would echo client text
// into the server's error log for every malformed body.
const int kXmlParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// A substring test, so "text/xml; charset=utf-8" counts while "application/xml" does not; null
// gives false.
bool is_xml_content_type(const char* content_type) {
  return content_type != nullptr && std::strstr(content_type, "text/xml") != nullptr;
}

namespace {

const char* or_empty(const char* s) { return s ? s : ""; }

// Fills the shared event record for a match. With PCI compliance on, the logged and matched text
// is empty, so no argument text is kept. The match offsets are -1 because no position within the
// document is known.
void record_xml_match(const sec_t* sec) {
  sqlite_log_event_t& ev = event_log->event;
  // snprintf cuts a line longer than the buffer short rather than writing past it.
  std::snprintf(filter_msg, sizeof filter_msg, "%s|\"%s\"|%s\n", or_empty(host_tolog), or_empty(rule_category),
                or_empty(ev.subcategory));
  event_log->filter_msg = filter_msg;
  ev.matched_pattern = or_empty(sec->search->pattern);
  const char* text = pci_compliance ? "" : or_empty(sec->arg_str);
  ev.text = text;
  matching_data = text;
  ev.text_len = static_cast<uint32_t>(std::strlen(text));
  ev.match_start = ev.match_end = -1;
}

// xml_check_xpath for a search that transforms its texts or decides with a
// detector: 0 when the content of an element the expression selects is found.
int xml_detect_xpath(const char* expression, const ssearch_t& search) {
  xmlXPathObjectPtr object = xml_get_xpath_object(expression);
  // Stays 1 for a null object, an empty node set or no finding.
  int rc = 1;
  if (object != nullptr && object->nodesetval != nullptr) {
    const xmlNodeSetPtr nodes = object->nodesetval;
    // Stops at the first element whose content the detector finds. Nodes other than elements, such
    // as attributes or text nodes, are skipped, and so are elements without content.
    for (int i = 0; i < nodes->nodeNr && rc != 0; ++i) {
      xmlNodePtr node = nodes->nodeTab[i];
      if (node == nullptr || node->type != XML_ELEMENT_NODE) continue;
      xmlChar* content = velmont_xmlNodeGetContent(node);
      if (content == nullptr) continue;
      // Freed right after: its address may return for another element.
      if (examine(reinterpret_cast<const char*>(content), search, false).found) rc = 0;
      velmont_xmlFree(content);
    }
  }
  if (object != nullptr) velmont_xmlXPathFreeObject(object);
  return rc;
}

}  // namespace

int xml_location(const sec_t* sec, bool all_elements) {
  if (!sec->xmlinit) return FILTER_NONE;
  const char* expression = sec->location->location_name;
  if (!all_elements && expression == nullptr) return FILTER_NONE;
  if (uses_detection(*sec->search)) {
    if (xml_detect_xpath(all_elements ? "//*" : expression, *sec->search) != 0) return FILTER_NONE;
    record_xml_match(sec);
    return filter_action(sec->rule->action);
  }
  const regex_t* pattern = &sec->search->compiled;
  int found;
  if (all_elements) {
    found = xml_check_all_nodes(pattern, 0, nullptr, 0);
  } else {
    if (expression == nullptr) return FILTER_NONE;
    found = xml_check_xpath(expression, pattern, 0, nullptr, 0);
  }
  // The check follows regexec: 0 means some element matched, and anything else means none did.
  if (found != 0) return FILTER_NONE;
  record_xml_match(sec);
  return filter_action(sec->rule->action);
}

}  // namespace bw::inspection

extern "C" int xml_init(const char* xmlbuffer, int size) {
  // Null or empty input fails with 0 and leaves doc as it was.
  if (xmlbuffer == nullptr || size <= 0) return 0;
  // A parse failure leaves doc null, and 0 is returned.
  doc = velmont_xmlReadMemory(xmlbuffer, size, nullptr, nullptr, bw::inspection::kXmlParseOptions);
  return doc != nullptr ? 1 : 0;
}

extern "C" void xml_fini(void) {
  if (doc != nullptr) velmont_xmlFreeDoc(doc);
  doc = nullptr;  // never left dangling for a later phase
}

// Makes a fresh context for each call and frees it before returning. The caller owns the result
// and frees it with the XPath free-object call. Returns null when either the context or the
// evaluation fails, printing a fixed message without any client text.
extern "C" xmlXPathObjectPtr xml_get_xpath_object(const char* xpathExpr) {
  xmlXPathContextPtr context = velmont_xmlXPathNewContext(doc);
  if (context == nullptr) {
    std::fputs("Can't get Context\n", stderr);
    std::fflush(stderr);
    return nullptr;
  }
  xmlXPathObjectPtr result = velmont_xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpathExpr), context);
  if (result == nullptr) {
    std::fputs("Can't eval expression\n", stderr);
    std::fflush(stderr);
  }
  velmont_xmlXPathFreeContext(context);
  return result;
}

// Returns 0 at the first element whose content matches preg and 1 otherwise, including for a null
// object or empty set. Each content string is freed before the next one is read.
extern "C" int xml_check_xpath_i(xmlXPathObjectPtr xpathObj, const regex_t* preg, size_t nmatch, regmatch_t* pmatch,
                                 int eflags) {
  if (xpathObj == nullptr || xpathObj->nodesetval == nullptr) return 1;
  const xmlNodeSetPtr nodes = xpathObj->nodesetval;
  for (int i = 0; i < nodes->nodeNr; ++i) {
    xmlNodePtr node = nodes->nodeTab[i];
    if (node == nullptr || node->type != XML_ELEMENT_NODE) continue;
    xmlChar* content = velmont_xmlNodeGetContent(node);
    if (content == nullptr) continue;
    const int rc = regexec_velmont(preg, reinterpret_cast<const char*>(content), nmatch, pmatch, eflags);
    velmont_xmlFree(content);
    if (rc == 0) return 0;
  }
  return 1;
}

extern "C" int xml_check_xpath(const char* xpathExpr, const regex_t* preg, size_t nmatch, regmatch_t* pmatch,
                               int eflags) {
  xmlXPathObjectPtr object = xml_get_xpath_object(xpathExpr);
  const int rc = xml_check_xpath_i(object, preg, nmatch, pmatch, eflags);
  if (object != nullptr) velmont_xmlXPathFreeObject(object);
  return rc;
}

extern "C" int xml_check_all_nodes(const regex_t* preg, size_t nmatch, regmatch_t* pmatch, int eflags) {
  return xml_check_xpath("//*", preg, nmatch, pmatch, eflags);
}
