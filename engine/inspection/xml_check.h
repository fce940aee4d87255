// XML body checks: rules on the elements of an XML request body.
//
// A POST body declared as "text/xml" is parsed once per body phase into the
// process-wide `doc`; while it exists, the XML locations match a search's
// pattern against the text content of the elements an XPath expression
// selects (or of every element). An element's content is the text of the
// element and all its descendants, so a pattern may match across siblings
// through their parent. Only element nodes are examined: expressions that
// select attributes or text nodes never hit.
//
// Parsing goes through libxml2's option-taking parser (xml_reader_binding.h)
// with network access, external DTDs and entity expansion switched off; the
// other calls go through the core's late-bound wrappers.
#pragma once

#include <regex.h>

#include <cstddef>

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "engine/inspection/rule_eval.h"

extern "C" {

// Document of the body phase; valid between xml_init and xml_fini.
extern xmlDocPtr doc;

// Parses the first `size` bytes of `xmlbuffer` into `doc`; 1 when a
// document was obtained, else 0.
int xml_init(const char* xmlbuffer, int size);
// Releases `doc` when there is one.
void xml_fini(void);

// 0 when an element selected by `xpathExpr` has content that `preg`
// matches, else 1 (the regexec convention).
int xml_check_xpath(const char* xpathExpr, const regex_t* preg, size_t nmatch, regmatch_t* pmatch, int eflags);
// xml_check_xpath over every element ("//*").
int xml_check_all_nodes(const regex_t* preg, size_t nmatch, regmatch_t* pmatch, int eflags);

// The result of `xpathExpr` over `doc`, or null ("Can't get Context",
// "Can't eval expression" on stderr).
xmlXPathObjectPtr xml_get_xpath_object(const char* xpathExpr);
// 0 when an element of the object's node set has matching content, else 1.
int xml_check_xpath_i(xmlXPathObjectPtr xpathObj, const regex_t* preg, size_t nmatch, regmatch_t* pmatch,
                      int eflags);

}  // extern "C"

namespace bw::inspection {

// libxml2 parser options for request bodies.
extern const int kXmlParseOptions;

// Whether the body phase parses a body of this Content-Type as XML.
bool is_xml_content_type(const char* content_type);

// The XML locations of the request rule step: `all_elements` for the
// all-elements location, else the location name is the expression.
int xml_location(const sec_t* sec, bool all_elements);

}  // namespace bw::inspection
