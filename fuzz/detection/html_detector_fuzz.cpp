// The html detector on arbitrary bytes, as a request parameter may carry
// them. A Finding must lie inside the text and its reason must be a
// terminated string that fits; ASan and UBSan watch the rest (the scanner
// walks nested values, decoded buffers and re-spelled windows).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/detection/html_detector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bw::detection::Finding why;
  std::memset(why.reason, 'x', sizeof why.reason);  // a missing terminator shows
  if (!bw::detection::detect_html(text, &why)) return 0;
  if (why.start > why.end || why.end > size) std::abort();
  if (std::memchr(why.reason, '\0', sizeof why.reason) == nullptr) std::abort();
  // The same verdict without a Finding to fill.
  if (!bw::detection::detect_html(text, nullptr)) std::abort();
  return 0;
}
