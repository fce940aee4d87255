// Splitting of argument texts; see args_parser.h.
//
// A value starts after the first '=' of a segment and runs to the next '&',
// so "a=1=2" has the single value "1=2" and a segment without '=' gives none.
#include "engine/inspection/args_parser.h"

#include <cstring>

namespace {

// What both forms of splitting share. `put(out, begin, end, text_end)`
// writes the value [begin, end) of the text ending at text_end to `out`,
// NUL-terminated, and returns the byte after that NUL, where the next value
// may start (so the value's length is known without a strlen). Each value
// takes at most its raw length plus the NUL, which the '=' before it pays
// for, so len + 1 bytes and `room` hold them all.
template <typename Put>
args_t* split_values(apr_pool_t* pool, const char* input, size_t room, Put put) {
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
  auto* lens = static_cast<size_t*>(apr_palloc(pool, equals * sizeof(size_t)));
  auto* values = static_cast<char*>(apr_palloc(pool, len + 1 + room));
  if (args == nullptr || ptrs == nullptr || lens == nullptr || values == nullptr) return nullptr;

  // Segment by segment: each '&' ends one, and a segment's value is what
  // follows its first '='.
  size_t num = 0;
  char* out = values;
  for (const char* p = input;;) {
    const auto* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
    const char* segment_end = amp != nullptr ? amp : end;
    if (const auto* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(segment_end - p)))) {
      char* const value = out;
      out = put(value, eq + 1, segment_end, end);
      ptrs[num] = value;
      lens[num++] = static_cast<size_t>(out - 1 - value);
    }
    if (amp == nullptr) break;
    p = amp + 1;
  }
  args->num = num;
  args->ptrs = ptrs;
  args->lens = lens;
  return args;
}

}  // namespace

namespace bw::inspection {

args_t* split_args(apr_pool_t* pool, const char* input) {
  return split_values(pool, input, 0, [](char* out, const char* begin, const char* end, const char*) {
    const auto n = static_cast<size_t>(end - begin);
    std::memcpy(out, begin, n);
    out[n] = '\0';
    return out + n + 1;
  });
}

args_t* split_and_normalize(apr_pool_t* pool, const char* input, const Decoding& how) {
  // Each value is decoded straight from the text, reading on past its end
  // where the text goes on, instead of being copied and decoded again.
  return split_values(pool, input, kDecodeRoom, [&how](char* out, const char* begin, const char* end,
                                                       const char* text_end) {
    bool ok;
    return normalize_to(how, begin, end, text_end, out, &ok) + 1;
  });
}

}  // namespace bw::inspection

extern "C" args_t* args_parser(request_rec* r, const char* input) {
  return bw::inspection::split_args(r->pool, input);
}
