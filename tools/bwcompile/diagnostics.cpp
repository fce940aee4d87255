#include "tools/bwcompile/diagnostics.h"

namespace bw::compiler {
namespace {

std::string format(const Place& where, std::string_view field, std::string_view problem) {
  std::string text = where.file;
  if (!where.rule.empty()) text.append(": ").append(where.rule);
  if (!field.empty()) text.append(": ").append(field);
  text.append(": ").append(problem);
  return text;
}

}  // namespace

void Diagnostics::error(const Place& where, std::string_view field, std::string_view problem) {
  errors_.push_back(format(where, field, problem));
}

void Diagnostics::warning(const Place& where, std::string_view field, std::string_view problem) {
  warnings_.push_back(format(where, field, problem));
}

void Diagnostics::file_error(const std::string& file, std::string_view problem) {
  errors_.push_back(file + ": " + std::string(problem));
}

}  // namespace bw::compiler
