// URL decoding as a rule sees it: %HH and '+', repeated until stable for
// text encoded more than once, and the %uHHHH form some servers accept; and
// percent-decode, which leaves '+' alone for values decoded once already.
//
// Unlike the request decoder (engine/inspection), nothing here is refused:
// a '%' not followed by two hex digits (or by u and four) is kept as
// written and decoding resumes at the next byte, so "%%41" gives "%A".
// Every form writes no more bytes than it reads, which lets the repeated
// form decode its own output in place.
#include "engine/detection/transform_internal.h"

namespace bw::detection::transform_detail {
namespace {

constexpr ByteSet kUrlSpecial("%+");
constexpr ByteSet kPercent("%");

// Rounds of url-decode-repeat. Four layers of encoding are already more than
// any chain of decoders a request passes through; each round is one pass.
constexpr int kMaxRepeatRounds = 8;

// The code unit of "%uHHHH" at p (p + 6 <= end), or -1.
long percent_u_unit(const char* p) {
  if (p[0] != '%' || (p[1] != 'u' && p[1] != 'U')) return -1;
  const int hi = hex_pair(p + 2);
  const int lo = hex_pair(p + 4);
  return hi < 0 || lo < 0 ? -1 : hi * 256L + lo;
}

// Decodes [p, end) to w and returns the end of the output. w may equal p:
// no escape writes more than it read, and each is read whole before it is
// written, so the writer never overtakes the reader.
char* decode_span(const char* p, const char* end, char* w, bool with_unicode, bool* changed, bool plus_as_space = true) {
  const ByteSet& special = plus_as_space ? kUrlSpecial : kPercent;
  for (;;) {
    const char* hit = find_any(p, end, special);
    std::memmove(w, p, static_cast<size_t>(hit - p));
    w += hit - p;
    p = hit;
    if (p == end) return w;
    if (*p == '+') {
      *w++ = ' ';
      ++p;
      *changed = true;
      continue;
    }
    if (end - p >= 3) {
      const int byte = hex_pair(p + 1);
      if (byte >= 0) {
        *w++ = static_cast<char>(byte);
        p += 3;
        *changed = true;
        continue;
      }
    }
    if (with_unicode && end - p >= 6) {
      const long unit = percent_u_unit(p);
      if (unit >= 0) {
        uint32_t cp = static_cast<uint32_t>(unit);
        p += 6;
        // Back ends read %u as UTF-16: a surrogate pair is one character,
        // a lone surrogate the replacement character.
        if (cp >= 0xD800 && cp <= 0xDBFF && end - p >= 6) {
          const long low = percent_u_unit(p);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
            p += 6;
          }
        }
        if (is_surrogate(cp)) cp = kReplacementCharacter;
        w = encode_utf8(w, cp);
        *changed = true;
        continue;
      }
    }
    *w++ = '%';
    ++p;
  }
}

bool decode(std::string_view in, std::string& out, bool with_unicode, bool plus_as_space = true) {
  const char* p = in.data();
  const char* end = p + in.size();
  if (find_any(p, end, plus_as_space ? kUrlSpecial : kPercent) == end) return false;
  out.resize(in.size());
  bool changed = false;
  char* w = decode_span(p, end, &out[0], with_unicode, &changed, plus_as_space);
  out.resize(static_cast<size_t>(w - out.data()));
  return changed;
}

}  // namespace

bool url_decode(std::string_view in, std::string& out) { return decode(in, out, false); }

bool url_decode_unicode(std::string_view in, std::string& out) { return decode(in, out, true); }

// Values reach rules decoded once, a literal '+' sent as %2B among them:
// read as a space again it would hide an operator ("'+SLEEP(5)+'").
bool percent_decode(std::string_view in, std::string& out) { return decode(in, out, true, false); }

bool url_decode_repeat(std::string_view in, std::string& out) {
  if (!decode(in, out, false)) return false;
  for (int round = 1; round < kMaxRepeatRounds; ++round) {
    char* begin = &out[0];
    bool changed = false;
    char* w = decode_span(begin, begin + out.size(), begin, false, &changed);
    out.resize(static_cast<size_t>(w - begin));
    if (!changed) break;
  }
  return true;
}

}  // namespace bw::detection::transform_detail
