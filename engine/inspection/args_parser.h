// Splitting an argument text (query string or form body) into its values.
//
// Only values are kept: parameter names are dropped, and the values stay raw
// (still escaped) so that each can be normalized and matched on its own.
#pragma once

#include <cstddef>

#include <apr_pools.h>
#include <httpd.h>

#include "engine/inspection/url_decode.h"

extern "C" {

typedef struct args_t {
  size_t num;    // number of values
  char** ptrs;   // values in text order, NUL-terminated, in one pool buffer
  size_t* lens;  // each value's length (its NUL's offset); null when not known
} args_t;

// Values of `input`, allocated from the request pool; null when `input` is
// null, empty or holds no '='.
args_t* args_parser(request_rec* r, const char* input);

}  // extern "C"

namespace bw::inspection {

// The same from any pool.
args_t* split_args(apr_pool_t* pool, const char* input);

// split_args() with each value normalized as normalization() would (a value
// that fails to decode is left as the failure leaves it), in one pass.
args_t* split_and_normalize(apr_pool_t* pool, const char* input, const Decoding& how);

}  // namespace bw::inspection
