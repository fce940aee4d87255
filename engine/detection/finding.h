// What a detector hands the event when it decides that a value is an attack.
#pragma once

#include <cstddef>

namespace bw::detection {

// The fragment of the examined text that decided, as offsets into it, and a
// short reason an administrator can read (for example the token sequence
// "s&1=1c"). Fixed size: detectors run on every value and never allocate.
struct Finding {
  size_t start = 0;
  size_t end = 0;
  char reason[64] = {};  // NUL-terminated, cut to fit
};

}  // namespace bw::detection
