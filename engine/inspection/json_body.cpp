#include "engine/inspection/json_body.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bw::inspection {
namespace {

const JsonBody* current_body = nullptr;

// Leaves gathered into reusable buffers: one text for all of them, with the
// offset of each value, so that the pool gets two allocations per body.
struct Leaves {
  std::string text;
  std::vector<std::pair<size_t, size_t>> values;  // [begin, end) in text
};

void append_without_nul(std::string& out, std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    const void* nul = std::memchr(s.data() + at, '\0', s.size() - at);
    const size_t end = nul ? static_cast<size_t>(static_cast<const char*>(nul) - s.data()) : s.size();
    out.append(s.data() + at, end - at);
    at = end + 1;
  }
}

void add_leaf(void* context, std::string_view path, std::string_view value) {
  auto& leaves = *static_cast<Leaves*>(context);
  if (!leaves.values.empty()) leaves.text.push_back('&');
  append_without_nul(leaves.text, path);
  leaves.text.push_back('=');
  const size_t begin = leaves.text.size();
  append_without_nul(leaves.text, value);
  leaves.values.emplace_back(begin, leaves.text.size());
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
  // Kept for the process: their storage serves every later body.
  static Leaves leaves;
  leaves.text.clear();
  leaves.values.clear();
  JsonBody out;
  try {
    out.outcome = bw::detection::read_json_fields(std::string_view(body, length), limits_of(site), add_leaf, &leaves);
  } catch (const std::bad_alloc&) {
    // Runs inside the server's callbacks: out of memory is a body too large.
    out.outcome = bw::detection::JsonOutcome::too_large;
  }
  if (out.outcome != bw::detection::JsonOutcome::ok) return out;

  // The values follow the text, one after another, each ended by a NUL:
  // the prefilter reads them as one region, which the paths would crowd.
  const size_t n = leaves.text.size();
  const size_t count = leaves.values.size();
  out.arg_text = static_cast<char*>(apr_palloc(pool, 2 * (n + 1)));
  std::memcpy(out.arg_text, leaves.text.c_str(), n + 1);
  char* cut = out.arg_text + n + 1;
  out.values = static_cast<args_t*>(apr_palloc(pool, sizeof(args_t)));
  out.values->num = count;
  out.values->ptrs = static_cast<char**>(apr_palloc(pool, sizeof(char*) * (count + 1)));
  out.values->lens = static_cast<size_t*>(apr_palloc(pool, sizeof(size_t) * (count + 1)));
  for (size_t i = 0; i < count; ++i) {
    const auto [begin, end] = leaves.values[i];
    std::memcpy(cut, out.arg_text + begin, end - begin);
    cut[end - begin] = '\0';
    out.values->ptrs[i] = cut;
    out.values->lens[i] = end - begin;  // leaves hold no NUL
    cut += end - begin + 1;
  }
  out.values->ptrs[count] = nullptr;
  return out;
}

const args_t* json_values_for(const char* arg_text) {
  return current_body != nullptr && current_body->arg_text == arg_text ? current_body->values : nullptr;
}

JsonBodyScope::JsonBodyScope(const JsonBody* body) : outer_(current_body) { current_body = body; }
JsonBodyScope::~JsonBodyScope() { current_body = outer_; }

}  // namespace bw::inspection
