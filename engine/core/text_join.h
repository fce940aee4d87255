// Joining a few strings into a fixed buffer on the request path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace bw {

// Writes `parts` one after another into `out` (`size` > 0 bytes), cut to
// fit and terminated as snprintf would; without snprintf's format parsing,
// which costs more than the copy.
inline void join_into(char* out, size_t size, std::initializer_list<std::string_view> parts) {
  size_t used = 0;
  for (std::string_view part : parts) {
    const size_t n = std::min(part.size(), size - 1 - used);
    std::memcpy(out + used, part.data(), n);
    used += n;
  }
  out[used] = '\0';
}

}  // namespace bw
