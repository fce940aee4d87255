// Compatibility forms folded to the ASCII they stand for, so that a filter
// sees "<script>" in "＜ｓｃｒｉｐｔ＞" as a back end that normalizes text
// will.
//
// Folded, one code point at a time (transform_tables.cpp, generated):
// every character whose NFKC form is printable ASCII (full-width forms
// U+FF01-U+FF5E, U+3000 and the other spaces, small forms such as U+FE64
// "﹤", mathematical letters, "‥" to ".."), plus the few that best-fit
// code-page conversion turns into a quote or angle bracket (U+02BC, U+2039,
// U+203A). Typographic quotes U+2018/2019/201C/201D are not folded: prose
// is full of them, and no NFKC fold or common code page makes them ASCII.
//
// Overlong UTF-8 encodings of ASCII (C0 BC, E0 80 BC, F0 80 80 BC for '<')
// are folded to the ASCII byte: no valid text holds them, and the lenient
// decoders they were made to pass read exactly that byte. Overlong forms of
// other characters, and any other invalid UTF-8, are kept as written.
#include <algorithm>
#include <optional>

#include "engine/detection/transform_internal.h"

namespace bw::detection::transform_detail {
namespace {

// Lead bytes of the sequences that may fold: overlong ASCII (C0 C1 E0 F0)
// and the leads of the code points in the table.
constexpr ByteSet kFoldLeads(kCompatFoldLeads);

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first byte at or after p that may start a fold, or end.
const char* next_lead(const char* p, const char* end) {
  for (;;) {
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p == end || kFoldLeads[*p]) return p;
    ++p;
  }
}

// The table's lookup, which the full-width forms skip.
const CompatFold* find_fold(uint32_t cp) {
  if (cp < 0x10000 && !((kCompatFoldBlocks[cp >> 12] >> ((cp >> 6) & 63)) & 1)) return nullptr;
  const CompatFold* begin = kCompatFolds;
  const CompatFold* end = begin + kCompatFoldCount;
  const CompatFold* it =
      std::lower_bound(begin, end, cp, [](const CompatFold& f, uint32_t c) { return f.code_point < c; });
  return it != end && it->code_point == cp ? it : nullptr;
}

// The sequence at p (a lead byte from kFoldLeads). Sets *length to the
// bytes it spans (1 when it is no valid sequence) and returns its code
// point, or -1 when invalid. Overlong forms of ASCII decode to the ASCII.
long decode_at(const char* p, const char* end, size_t* length) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  const size_t need = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  *length = 1;
  if (static_cast<size_t>(end - p) < need) return -1;
  for (size_t i = 1; i < need; ++i) {
    if (!is_continuation(p[i])) return -1;
  }
  const auto b1 = static_cast<unsigned char>(p[1]);
  long cp;
  if (need == 2) {
    cp = ((b0 & 0x1F) << 6) | (b1 & 0x3F);
  } else if (need == 3) {
    cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[2] & 0x3F);
  } else {
    cp = ((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
  // Overlong: ASCII is taken, anything else is invalid. Surrogates cannot
  // come from the leads above (they need ED).
  const long shortest_min = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
  if (cp < shortest_min && cp >= 0x80) return -1;
  *length = need;
  return cp;
}

// Writes the fold of the sequence at p, if it has one, to `folded` (room
// for four bytes) and returns its length, or returns 0. Sets *length as
// decode_at does.
size_t fold_at(const char* p, const char* end, char* folded, size_t* length) {
  const long cp = decode_at(p, end, length);
  if (cp < 0) return 0;
  if (cp < 0x80) {
    folded[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp >= 0xFF01 && cp <= 0xFF5E) {
    folded[0] = static_cast<char>(cp - 0xFF01 + '!');
    return 1;
  }
  const CompatFold* f = find_fold(static_cast<uint32_t>(cp));
  if (!f) return 0;
  std::memcpy(folded, f->ascii, f->length);
  return f->length;
}

}  // namespace

bool compat_fold(std::string_view in, std::string& out) {
  const char* end = in.data() + in.size();
  const char* run = in.data();  // start of the bytes not yet written
  std::optional<Sink> sink;     // made at the first fold
  for (const char* p = next_lead(run, end); p != end; p = next_lead(p, end)) {
    char folded[4];
    size_t length = 1;
    const size_t n = fold_at(p, end, folded, &length);
    p += length;
    if (n == 0) continue;
    if (!sink) sink.emplace(out, in.size() + 8);
    sink->append(run, p - length);
    sink->append(folded, n);
    run = p;
  }
  if (!sink) return false;
  sink->append(run, end);
  sink->finish();
  return true;
}

}  // namespace bw::detection::transform_detail
