// libxml2 access for the compiler: reading a file into a document that
// frees itself, and typed reads of an element's children that report a bad
// value through Diagnostics (naming file, rule and field) and fall back to
// the documented default, so compiling goes on and every problem is shown.
//
// Documents are read without network access and without entity expansion;
// values are trimmed of surrounding white space (the migration tools write
// a blank after several values).
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/bwcompile/diagnostics.h"

namespace bw::compiler {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// Null (with an error naming the file and line) when the file cannot be
// read or is not well-formed XML, or when its root element is not `root`.
XmlDoc read_xml(const std::string& path, std::string_view root, Diagnostics& diag);

xmlNode* first_child(const xmlNode* node, std::string_view name);
std::vector<xmlNode*> child_elements(const xmlNode* node, std::string_view name = {});
std::string node_name(const xmlNode* node);
// Text content, surrounding white space removed.
std::string node_text(const xmlNode* node);
std::string node_raw_text(const xmlNode* node);

// Typed reads of the children of one element. `prefix` is put before field
// names in messages ("syslog/facility").
class Fields {
 public:
  Fields(const xmlNode* node, Place place, Diagnostics& diag, std::string prefix = {});

  bool has(std::string_view name) const { return first_child(node_, name) != nullptr; }
  std::string text(std::string_view name, std::string_view fallback = {}) const;
  // The text exactly as written, blanks kept (patterns).
  std::string raw_text(std::string_view name) const;
  // "true"/"false" (or "1"/"0"), any case.
  bool boolean(std::string_view name, bool fallback) const;
  int64_t integer(std::string_view name, int64_t fallback, int64_t min, int64_t max) const;
  // Reports a required child that is missing; true when present.
  bool require(std::string_view name) const;
  // Warns about child elements whose names are not in `known`.
  void warn_unknown(const std::vector<std::string_view>& known) const;

  void error(std::string_view name, std::string_view problem) const;
  void warning(std::string_view name, std::string_view problem) const;
  void keyword_note(std::string_view name, KeywordNote note) const;
  Fields nested(std::string_view name) const;  // reads below child `name` (absent: no fields)
  const xmlNode* node() const { return node_; }
  const Place& place() const { return place_; }

 private:
  std::string field(std::string_view name) const { return prefix_ + std::string(name); }

  const xmlNode* node_;
  Place place_;
  Diagnostics* diag_;
  std::string prefix_;
};

// Parses a decimal integer (optional sign, surrounding blanks allowed).
bool parse_integer(std::string_view text, int64_t* value);

}  // namespace bw::compiler
