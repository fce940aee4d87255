// The SQL detector on arbitrary bytes: it must not crash, read out of
// bounds, overflow the stack or leak, and a finding must lie inside the text
// with a terminated, printable, non-empty reason. The lexer is also run to
// the end from every context's starting point, as the detector does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/detection/sql_detector.h"
#include "engine/detection/sql_lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bw::detection::Finding why;
  if (bw::detection::detect_sql(text, &why)) {
    if (why.start > why.end || why.end > size) std::abort();
    const void* nul = std::memchr(why.reason, '\0', sizeof why.reason);
    if (nul == nullptr || why.reason[0] == '\0') std::abort();
    for (const char* p = why.reason; *p != '\0'; ++p)
      if (*p < 0x20 || *p >= 0x7f) std::abort();
  }
  // Tokens cover the text in order and the lexer always reaches the end.
  for (size_t from : {size_t{0}, size / 2}) {
    bw::detection::sql::Lexer lex(text, from);
    size_t last_end = from;
    for (size_t n = 0;; ++n) {
      const bw::detection::sql::Token t = lex.next();
      if (t.start < last_end || t.end < t.start || t.end > size) std::abort();
      if (t.kind == bw::detection::sql::Tk::kEnd) break;
      if (t.end == t.start || n > size) std::abort();  // no empty token, no endless loop
      last_end = t.end;
    }
  }
  return 0;
}
