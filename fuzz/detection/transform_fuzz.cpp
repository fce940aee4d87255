// Every transformation over arbitrary bytes, then a chain of two picked by
// the first byte. Each text sits in a buffer of exactly its length, so a
// read past the end is a sanitizer report. Also checked: the no-copy
// transform_view agrees with apply_transform; path-normalize, lowercase
// and compat-fold are idempotent (their output is already normal); and
// lowercase and remove-nul match plain loops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/detection/transform.h"

namespace {

using bw::detection::Transform;

bool idempotent(Transform t) {
  return t == Transform::path_normalize || t == Transform::lowercase || t == Transform::compat_fold;
}

void check(Transform t, std::string_view in, std::string& out) {
  bw::detection::apply_transform(t, in, out);
  std::string other;
  if (bw::detection::transform_view(t, in, other) != out) std::abort();
  if (idempotent(t)) {
    std::string again;
    bw::detection::apply_transform(t, out, again);
    if (again != out) std::abort();
  }
}

// The two simplest transformations, written plainly, against the fast ones.
void check_against_plain(std::string_view in) {
  std::string lower, no_nul, out;
  for (char c : in) {
    lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (c != '\0') no_nul += c;
  }
  bw::detection::apply_transform(Transform::lowercase, in, out);
  if (out != lower) std::abort();
  bw::detection::apply_transform(Transform::remove_nul, in, out);
  if (out != no_nul) std::abort();
}

Transform pick(unsigned n) { return static_cast<Transform>(1 + n % bw::detection::kTransformCodeMax); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out;
  for (int code = 1; code <= bw::detection::kTransformCodeMax; ++code) check(static_cast<Transform>(code), in, out);
  check_against_plain(in);
  if (size == 0) return 0;

  const Transform first = pick(data[0]);
  const Transform second = pick(data[0] / bw::detection::kTransformCodeMax);
  check(first, in.substr(1), out);
  const size_t n = out.size();
  std::unique_ptr<char[]> exact(new char[n]);  // no slack after the text
  out.copy(exact.get(), n);
  std::string result;
  check(second, std::string_view(exact.get(), n), result);
  return 0;
}
