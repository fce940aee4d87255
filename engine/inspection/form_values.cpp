#include "engine/inspection/form_values.h"

namespace bw::inspection {
namespace {

const char* current_text = nullptr;
const args_t* current_values = nullptr;

}  // namespace

const args_t* form_values_for(const char* arg_text) {
  return arg_text != nullptr && arg_text == current_text ? current_values : nullptr;
}

FormValuesScope::FormValuesScope(const char* arg_text, const args_t* values)
    : outer_text_(current_text), outer_values_(current_values) {
  current_text = arg_text;
  current_values = values;
}

FormValuesScope::~FormValuesScope() {
  current_text = outer_text_;
  current_values = outer_values_;
}

}  // namespace bw::inspection
