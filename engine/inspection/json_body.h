// A JSON request body as parameters: its leaves become the body phase's
// argument values, named by their paths, so that every rule on parameter
// names and values sees them as it sees form fields. The body the
// application receives is not touched.
#pragma once

#include <apr_pools.h>

#include "engine/config/config_model.h"
#include "engine/detection/json_fields.h"
#include "engine/inspection/args_parser.h"

namespace bw::inspection {

struct JsonBody {
  bw::detection::JsonOutcome outcome = bw::detection::JsonOutcome::malformed;
  // With outcome ok: "path=value&path=value…" for the locations that read
  // the argument text, and the values alone, in document order. A NUL in a
  // value is left out, so that nothing hides behind it.
  char* arg_text = nullptr;
  args_t* values = nullptr;
};

// Whether `site` reads a body of `content_type` as JSON.
bool reads_json_body(const ssite_t* site, const char* content_type);

// Reads `body` (of `length` bytes) under the site's limits, from `pool`.
JsonBody read_json_body(apr_pool_t* pool, const char* body, size_t length, const ssite_t* site);

// The values of the JSON body whose argument text is `arg_text`, while its
// body phase runs; null for any other text.
const args_t* json_values_for(const char* arg_text);

// Makes `body` the one json_values_for answers for, until the scope ends.
class JsonBodyScope {
 public:
  explicit JsonBodyScope(const JsonBody* body);
  ~JsonBodyScope();
  JsonBodyScope(const JsonBodyScope&) = delete;
  JsonBodyScope& operator=(const JsonBodyScope&) = delete;

 private:
  const JsonBody* outer_;
};

}  // namespace bw::inspection
