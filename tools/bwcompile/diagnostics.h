// Problems found while compiling, collected rather than printed, so that
// one run reports every faulty rule of every file and the caller decides
// whether anything may be written. Each message names the file, the rule
// (when there is one) and the field, e.g.
//   "/etc/sites/shop/rules.xml: request_rule 4: keyword: pattern does not compile: ..."
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bw::compiler {

// Where a message points: a file, optionally a rule inside it.
struct Place {
  std::string file;
  std::string rule;  // "request_rule 4", "server_mask_action #2"; empty for site fields
};

// What became of one rule keyword: translated from the earlier release's
// regex dialect, kept as written because it could not be, or refused
// because it does not compile. Kept apart from the messages for the
// summary and for `bwcompile --report`.
struct KeywordNote {
  enum class Kind { translated, untranslated, not_compiling };
  Kind kind = Kind::translated;
  std::string where;    // "file: rule: field"
  std::string keyword;  // as written in the file (unescaped)
  std::string pattern;  // translated: what is compiled instead
  std::string detail;   // untranslated: the construct; not_compiling: the C library's message
};

class Diagnostics {
 public:
  void error(const Place& where, std::string_view field, std::string_view problem);
  void warning(const Place& where, std::string_view field, std::string_view problem);
  // A message that concerns a whole file (cannot be read, is not XML).
  void file_error(const std::string& file, std::string_view problem);

  void keyword_note(const Place& where, std::string_view field, KeywordNote note);

  bool ok() const { return errors_.empty(); }
  const std::vector<std::string>& errors() const { return errors_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::vector<KeywordNote>& keyword_notes() const { return notes_; }
  size_t keyword_count(KeywordNote::Kind kind) const;

 private:
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
  std::vector<KeywordNote> notes_;
};

}  // namespace bw::compiler
