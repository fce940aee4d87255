/*
 * Holds which argument text's form values are current, as plain globals that FormValuesScope saves
 * on entry and restores on exit, so scopes nest and must end in reverse order; lookups compare the
 * text's address, not its characters.
 */
#include "engine/inspection/form_values.h"

#include <cstring>

namespace bw::inspection {
namespace {

const char* current_text = nullptr;
const args_t* current_values = nullptr;
bool current_alike = false;

}  // namespace

const args_t* form_values_for(const char* arg_text) {
  return arg_text != nullptr && arg_text == current_text ? current_values : nullptr;
}

const args_t* form_values_after_decoding(const char* arg_text) {
  return current_alike ? form_values_for(arg_text) : nullptr;
}

bool splits_alike_when_decoded(const char* body) {
  return body != nullptr && std::strpbrk(body, "%\\/") == nullptr;
}

FormValuesScope::FormValuesScope(const char* arg_text, const args_t* values)
    : outer_text_(current_text), outer_values_(current_values), outer_alike_(current_alike) {
  current_text = arg_text;
  current_values = values;
  // A new scope is never alike until alike_after_decoding is called on it.
  current_alike = false;
}

void FormValuesScope::alike_after_decoding() { current_alike = true; }

FormValuesScope::~FormValuesScope() {
  current_text = outer_text_;
  current_values = outer_values_;
  current_alike = outer_alike_;
}

}  // namespace bw::inspection
