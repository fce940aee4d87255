// Splitting an argument text (query string or form body) into its values.
//
// Only values are kept: parameter names are dropped, and the values stay raw
// (still escaped) so that each can be normalized and matched on its own.
#pragma once

#include <cstddef>

#include <apr_pools.h>
#include <httpd.h>

extern "C" {

typedef struct args_t {
  size_t num;   // number of values
  char** ptrs;  // values in text order, NUL-terminated, in one pool buffer
} args_t;

// Values of `input`, allocated from the request pool; null when `input` is
// null, empty or holds no '='.
args_t* args_parser(request_rec* r, const char* input);

}  // extern "C"

namespace bw::inspection {
// The same from any pool.
args_t* split_args(apr_pool_t* pool, const char* input);
}  // namespace bw::inspection
