// The shell detector on arbitrary bytes: it must not crash, read out of
// bounds or leak, and a finding must lie inside the text with a terminated
// reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/detection/shell_detector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bw::detection::Finding why;
  if (bw::detection::detect_shell(text, &why)) {
    if (why.start > why.end || why.end > size) std::abort();
    if (std::memchr(why.reason, '\0', sizeof why.reason) == nullptr) std::abort();
    if (why.reason[0] == '\0') std::abort();
  }
  return 0;
}
