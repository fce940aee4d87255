// Splitting of argument texts; see args_parser.h.
//
// A value starts after the first '=' of a segment and runs to the next '&',
// so "a=1=2" has the single value "1=2" and a segment without '=' gives none.
#include "engine/inspection/args_parser.h"

#include <cstring>

namespace bw::inspection {

args_t* split_args(apr_pool_t* pool, const char* input) {
  if (input == nullptr || *input == '\0') return nullptr;
  const size_t len = std::strlen(input);
  const char* const end = input + len;
  size_t equals = 0;
  for (const char* p = input; (p = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p))));
       ++p)
    ++equals;
  if (equals == 0) return nullptr;

  auto* args = static_cast<args_t*>(apr_palloc(pool, sizeof(args_t)));
  auto** ptrs = static_cast<char**>(apr_palloc(pool, equals * sizeof(char*)));
  // Every input byte yields at most one output byte and the first '=' none,
  // so len bytes hold the values and the final NUL.
  auto* values = static_cast<char*>(apr_palloc(pool, len + 1));
  if (args == nullptr || ptrs == nullptr || values == nullptr) return nullptr;

  // Segment by segment: each '&' ends one with a NUL in the output, and a
  // segment's value is what follows its first '='.
  size_t num = 0;
  char* out = values;
  for (const char* p = input;;) {
    const auto* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    const char* segment_end = amp != nullptr ? amp : end;
    if (const auto* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(segment_end - p)))) {
      ptrs[num++] = out;
      const auto n = static_cast<size_t>(segment_end - (eq + 1));
      std::memcpy(out, eq + 1, n);
      out += n;
    }
    if (amp == nullptr) break;
    *out++ = '\0';
    p = amp + 1;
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
