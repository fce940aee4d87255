// The JSON body reader over arbitrary bytes, with small limits. Beyond not
// crashing, every leaf must be readable UTF-8 (its bytes are all touched, so
// a view into freed or foreign memory shows up under ASan), the value limit
// must hold, and reading again with the limit set to exactly the leaves seen,
// or one fewer, must repeat the same leaves with the matching outcome: that
// catches state carried over from one call to the next.

#include "engine/detection/json_fields.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using bw::detection::JsonLimits;
using bw::detection::JsonOutcome;
using bw::detection::read_json_fields;

// Decodes code point by code point, independently of the reader's check.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // Continuation bytes that follow c; 4 for a byte no character starts with.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    if (n > 3 || s.size() - i <= n) return false;
    uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

struct Seen {
  std::vector<std::string> leaves;  // path, NUL, value
};

void record(void* context, std::string_view path, std::string_view value) {
  if (!valid_utf8(path) || !valid_utf8(value)) std::abort();
  std::string leaf;
  leaf.reserve(path.size() + 1 + value.size());
  leaf.append(path).push_back('\0');
  leaf.append(value);
  static_cast<Seen*>(context)->leaves.push_back(std::move(leaf));
}

Seen read(std::string_view body, const JsonLimits& limits, JsonOutcome& outcome) {
  Seen seen;
  outcome = read_json_fields(body, limits, record, &seen);
  if (seen.leaves.size() > limits.max_values) std::abort();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  JsonLimits limits;
  limits.max_depth = 6;
  limits.max_values = 40;
  limits.max_bytes = 1 << 14;

  JsonOutcome outcome;
  Seen first = read(body, limits, outcome);
  if (outcome == JsonOutcome::too_large && !first.leaves.empty()) std::abort();
  if (outcome != JsonOutcome::ok) return 0;

  JsonLimits exact = limits;
  exact.max_values = static_cast<uint32_t>(first.leaves.size());
  JsonOutcome again;
  if (read(body, exact, again).leaves != first.leaves || again != JsonOutcome::ok) std::abort();
  if (exact.max_values == 0) return 0;

  JsonLimits one_fewer = exact;
  --one_fewer.max_values;
  Seen cut = read(body, one_fewer, again);
  first.leaves.pop_back();
  if (cut.leaves != first.leaves || again != JsonOutcome::too_many_values) std::abort();
  return 0;
}
