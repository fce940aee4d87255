#include "engine/inspection/json_body.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace bw::inspection {
namespace {

const JsonBody* current_body = nullptr;

// Leaves gathered into buffers kept from body to body: the argument text,
// and where each value lies in it, so that the pool gets one allocation per
// body. The text is written through raw pointers: per leaf that is two
// copies (and a search for a NUL only in a body with a \u0000 escape),
// where string appends cost several calls.
struct Leaves {
  std::vector<char> text;  // storage only: `length` bytes are in use
  size_t length = 0;
  struct Value {
    size_t begin;  // in text
    size_t length;
  };
  std::vector<Value> values;
  // Whether a leaf may hold a NUL: only a \u0000 escape gives one.
  bool may_hold_nul = true;

  void clear() {
    length = 0;
    values.clear();
  }

  // Room for `n` more bytes of text.
  char* room_for(size_t n) {
    if (text.size() - length < n) text.resize(std::max(length + n, 2 * text.size()));
    return text.data() + length;
  }
};

// Copies `s` to `out`; returns the end of the copy.
char* copy(char* out, std::string_view s) {
  if (!s.empty()) std::memcpy(out, s.data(), s.size());  // an empty view may have no data
  return out + s.size();
}

// Copies `s` to `out` without its NUL bytes; returns the end of the copy.
char* copy_without_nul(char* out, std::string_view s) {
  for (char c : s)
    if (c != '\0') *out++ = c;
  return out;
}

void add_leaf(void* context, std::string_view path, std::string_view value) {
  auto& leaves = *static_cast<Leaves*>(context);
  const size_t separator = leaves.values.empty() ? 0 : 1;
  char* const start = leaves.room_for(separator + path.size() + 1 + value.size());
  char* at = start;
  if (separator) *at++ = '&';
  at = copy(at, path);
  *at++ = '=';
  char* value_at = at;
  at = copy(at, value);
  // Rare enough to copy again.
  if (leaves.may_hold_nul && std::memchr(start, '\0', static_cast<size_t>(at - start)) != nullptr) {
    at = copy_without_nul(start + separator, path);
    *at++ = '=';
    value_at = at;
    at = copy_without_nul(at, value);
  }
  leaves.values.push_back({static_cast<size_t>(value_at - leaves.text.data()), static_cast<size_t>(at - value_at)});
  leaves.length = static_cast<size_t>(at - leaves.text.data());
}

bw::detection::JsonLimits limits_of(const ssite_t* site) {
  bw::detection::JsonLimits limits;
  if (site->json_max_depth > 0) limits.max_depth = static_cast<uint32_t>(site->json_max_depth);
  if (site->json_max_values > 0) limits.max_values = static_cast<uint32_t>(site->json_max_values);
  // The site's request-size limit already refuses larger bodies before
  // they are read; this one only guards a site without it.
  if (site->max_request_size > 0) limits.max_bytes = static_cast<size_t>(site->max_request_size);
  return limits;
}

}  // namespace

bool reads_json_body(const ssite_t* site, const char* content_type) {
  return site != nullptr && site->json_body != JSON_BODY_RAW && content_type != nullptr &&
         bw::detection::is_json_content_type(content_type);
}

JsonBody read_json_body(apr_pool_t* pool, const char* body, size_t length, const ssite_t* site) {
  // One per thread (one per process under prefork): their storage serves
  // every later body.
  static thread_local Leaves leaves;
  leaves.clear();
  leaves.may_hold_nul = std::string_view(body, length).find("\\u0000") != std::string_view::npos;
  JsonBody out;
  try {
    out.outcome = bw::detection::read_json_fields(std::string_view(body, length), limits_of(site), add_leaf, &leaves);
  } catch (const std::bad_alloc&) {
    // Runs inside the server's callbacks: out of memory is a body too large.
    out.outcome = bw::detection::JsonOutcome::too_large;
  }
  if (out.outcome != bw::detection::JsonOutcome::ok) return out;

  // One block: the value table, then the text, then the values one after
  // another, each ended by a NUL: the prefilter reads them as one region,
  // which the paths would crowd.
  const size_t n = leaves.length;
  const size_t count = leaves.values.size();
  const size_t table = sizeof(args_t) + (sizeof(char*) + sizeof(size_t)) * (count + 1);
  char* block = static_cast<char*>(apr_palloc(pool, table + 2 * (n + 1)));
  out.values = reinterpret_cast<args_t*>(block);
  out.values->num = count;
  out.values->ptrs = reinterpret_cast<char**>(block + sizeof(args_t));
  out.values->lens = reinterpret_cast<size_t*>(out.values->ptrs + count + 1);
  out.arg_text = block + table;
  *copy(out.arg_text, std::string_view(leaves.text.data(), n)) = '\0';
  char* cut = out.arg_text + n + 1;
  for (size_t i = 0; i < count; ++i) {
    const Leaves::Value v = leaves.values[i];
    std::memcpy(cut, out.arg_text + v.begin, v.length);
    cut[v.length] = '\0';
    out.values->ptrs[i] = cut;
    out.values->lens[i] = v.length;  // leaves hold no NUL
    cut += v.length + 1;
  }
  out.values->ptrs[count] = nullptr;
  out.values->lens[count] = 0;
  return out;
}

const args_t* json_values_for(const char* arg_text) {
  return current_body != nullptr && current_body->arg_text == arg_text ? current_body->values : nullptr;
}

JsonBodyScope::JsonBodyScope(const JsonBody* body) : outer_(current_body) { current_body = body; }
JsonBodyScope::~JsonBodyScope() { current_body = outer_; }

}  // namespace bw::inspection
