// A form body's values as the application reads them: split at '&' and
// '=' first, then each decoded once, as query-string values are.
//
// The body phase decodes a form body as a whole before its searches run,
// so a value holding an encoded '&' or '=' is split there again, and every
// value is decoded twice by the time the values are split. Searches written
// for that keep it; a search that transforms its texts or decides with a
// detector gets these values instead, and decodes further only as it asks.
#pragma once

#include "engine/inspection/args_parser.h"

namespace bw::inspection {

// The values for the body phase whose argument text is `arg_text`; null for
// any other text, or when none were made.
const args_t* form_values_for(const char* arg_text);

// The same values when the body's argument values, split again after the
// body is decoded, are provably the same texts; null otherwise.
const args_t* form_values_after_decoding(const char* arg_text);

// Whether a body decoded as a whole and then split gives the values split
// first: with no escape and no '/', decoding only turns '+' into ' ', which
// neither moves a boundary nor leaves anything to decode again, and path
// collapsing has nothing to do.
bool splits_alike_when_decoded(const char* body);

// Makes `values` the ones form_values_for answers for `arg_text`, until the
// scope ends.
class FormValuesScope {
 public:
  FormValuesScope(const char* arg_text, const args_t* values);
  // Makes them the decoded text's values as well, for a body that
  // splits_alike_when_decoded and whose decoding succeeded.
  void alike_after_decoding();
  ~FormValuesScope();
  FormValuesScope(const FormValuesScope&) = delete;
  FormValuesScope& operator=(const FormValuesScope&) = delete;

 private:
  const char* outer_text_;
  const args_t* outer_values_;
  bool outer_alike_;
};

}  // namespace bw::inspection
