// Splitting of argument texts; see args_parser.h.
//
// A value starts after the first '=' of a segment and runs to the next '&',
// so "a=1=2" has the single value "1=2" and a segment without '=' gives none.
#include "engine/inspection/args_parser.h"

#include <cstring>

namespace bw::inspection {

args_t* split_args(apr_pool_t* pool, const char* input) {
  if (input == nullptr || *input == '\0') return nullptr;
  size_t equals = 0;
  size_t len = 0;
  for (const char* p = input; *p; ++p, ++len) equals += *p == '=';
  if (equals == 0) return nullptr;

  auto* args = static_cast<args_t*>(apr_palloc(pool, sizeof(args_t)));
  auto** ptrs = static_cast<char**>(apr_palloc(pool, equals * sizeof(char*)));
  // Every input byte yields at most one output byte and the first '=' none,
  // so len bytes hold the values and the final NUL.
  auto* values = static_cast<char*>(apr_palloc(pool, len + 1));
  if (args == nullptr || ptrs == nullptr || values == nullptr) return nullptr;

  size_t num = 0;
  bool in_parameter_value = false;
  char* out = values;
  for (const char* p = input; *p; ++p) {
    if (*p == '&') {
      *out++ = '\0';
      in_parameter_value = false;
    } else if (*p == '=' && !in_parameter_value) {
      ptrs[num++] = out;
      in_parameter_value = true;
    } else if (in_parameter_value) {
      *out++ = *p;
    }
  }
  *out = '\0';
  args->num = num;
  args->ptrs = ptrs;
  return args;
}

}  // namespace bw::inspection

extern "C" args_t* args_parser(request_rec* r, const char* input) {
  return bw::inspection::split_args(r->pool, input);
}
