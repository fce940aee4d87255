/*
 * Formats compiler problems as "file: rule: field: problem", leaving out an empty rule or field.
 * Errors and warnings are stored as finished strings, while keyword notes keep only the position
 * text and their own fields.
 */
#include "tools/bwcompile/diagnostics.h"

namespace bw::compiler {
namespace {

// Place{"/s/rules.xml", "request_rule 4"} with field "keyword" gives "/s/rules.xml: request_rule
// 4: keyword"; with an empty rule it gives "/s/rules.xml: keyword".
std::string position(const Place& where, std::string_view field) {
  std::string text = where.file;
  if (!where.rule.empty()) text.append(": ").append(where.rule);
  if (!field.empty()) text.append(": ").append(field);
  return text;
}

std::string format(const Place& where, std::string_view field, std::string_view problem) {
  return position(where, field).append(": ").append(problem);
}

}  // namespace

void Diagnostics::error(const Place& where, std::string_view field, std::string_view problem) {
  errors_.push_back(format(where, field, problem));
}

void Diagnostics::warning(const Place& where, std::string_view field, std::string_view problem) {
  warnings_.push_back(format(where, field, problem));
}

void Diagnostics::keyword_note(const Place& where, std::string_view field, KeywordNote note) {
  // Any `where` the caller put in the note is replaced by the position built here.
  note.where = position(where, field);
  notes_.push_back(std::move(note));
}

size_t Diagnostics::keyword_count(KeywordNote::Kind kind) const {
  size_t n = 0;
  // The comparison adds 1 for each note of the kind and 0 otherwise.
  for (const KeywordNote& note : notes_) n += note.kind == kind;
  return n;
}

// No rule or field part: "path: problem".
void Diagnostics::file_error(const std::string& file, std::string_view problem) {
  errors_.push_back(file + ": " + std::string(problem));
}

}  // namespace bw::compiler
