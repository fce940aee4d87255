// Category file reader shared by the subcategory and severity tables.
#include "migration/common/category_file.h"

#include "migration/common/arrayptr.h"

#include <cstdio>
#include <memory>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

namespace {

// The owners are declared document, context, result, so on every return the result and context are
// freed before the document they refer to.
struct DocCloser {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextCloser {
  void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct ObjectCloser {
  void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

}  // namespace

int read_category_values(const char* path, const char* expression,
                         const std::function<void(const char*, const char*)>& on_value) {
  // The documented message replaces libxml2's own diagnostics, and the file
  // is local: no network access for external entities.
  std::unique_ptr<xmlDoc, DocCloser> doc(
      xmlReadFile(path, nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET));
  if (!doc) {
    std::fprintf(stderr, "Can't parse '%s'\n", path);
    std::fflush(stderr);
    return -1;
  }
  std::unique_ptr<xmlXPathContext, ContextCloser> context(xmlXPathNewContext(doc.get()));
  if (!context) {
    std::fprintf(stderr, "Can't get Context\n");
    std::fflush(stderr);
    return -1;
  }
  std::unique_ptr<xmlXPathObject, ObjectCloser> result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), context.get()));
  if (!result) {
    std::fprintf(stderr, "Can't eval expression '%s'\n", expression);
    std::fflush(stderr);
    return -1;
  }
  xmlNodeSet* nodes = result->nodesetval;
  // An empty node set, or a result that is not a node set, gives -1 without a message.
  if (nodes == nullptr || nodes->nodeNr == 0) return -1;
  for (int k = 0; k < nodes->nodeNr; ++k) {
    xmlNode* node = nodes->nodeTab[k];
    // Only element nodes with a parent count: the id comes from the parent's ID attribute, the
    // value from the node's own text content, and a missing text is passed as "".
    if (node == nullptr || node->type != XML_ELEMENT_NODE || node->parent == nullptr) continue;
    xmlChar* id = xmlGetProp(node->parent, reinterpret_cast<const xmlChar*>("ID"));
    if (id == nullptr) continue;
    xmlChar* text = xmlNodeGetContent(node);
    on_value(reinterpret_cast<const char*>(id), text != nullptr ? reinterpret_cast<const char*>(text) : "");
    xmlFree(text);
    xmlFree(id);
  }
  return 0;
}

// -2 means not looked up yet; with a null index a local -2 is used, so the table is searched on
// every call. When id is found at 3, *index becomes 3 and later calls return it without searching.
int category_position(SArrayPtr* table, const char* id, int* index) {
  int unused = -2;
  if (index == nullptr) index = &unused;
  if (*index == -2) {
    int position = -1;
    // When id is absent SAP_FindKey leaves its insertion point in position, which is replaced by
    // -1.
    if (id == nullptr || *id == '\0' || !SAP_FindKey(table, id, &position)) position = -1;
    *index = position;
  }
  // A cached position is checked against num only, so a position outside the table returns -1.
  return (*index >= 0 && *index < table->num) ? *index : -1;
}
