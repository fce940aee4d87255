// Runs a request through the engine's rule evaluation without a server: a
// hand-built request record over an APR pool, the header phase, and for a
// request with a body the body phase over the text the fixup hook would
// hand it (the body, or the multipart summary). The profile is whatever
// the loader read into slot 0.
#pragma once

#include <string>

#include "engine/config/config_model.h"
#include "http_cases.h"

namespace bw::compiler_test {

struct Verdict {
  int code;              // FILTER_DENY, FILTER_NONE or FILTER_ALLOW
  std::string category;  // of the rule that decided (or the last one tried)
  std::string subcategory;
  std::string matched_text;  // of the last match, with its offsets
  int match_start, match_end;

  bool operator==(const Verdict& o) const {
    return code == o.code && category == o.category && subcategory == o.subcategory &&
           matched_text == o.matched_text && match_start == o.match_start && match_end == o.match_end;
  }
};

// `model` has the profile to use in slot 0.
Verdict evaluate_request(ssites_t* model, const HttpCase& request);

}  // namespace bw::compiler_test
