// Re-spelling a value: NUL bytes dropped, script-string escapes resolved,
// UTF-7 decoded. Each works unit by unit (one input byte or one escape), so
// that the same walk both writes the new spelling and traces a position in
// it back to the input.
#include "engine/detection/html_detector_spellings.h"

#include <cstdint>
#include <cstring>

#include "engine/detection/html_detector_chars.h"

namespace bw::detection::html {
namespace {

// Where a UTF-7 decoder stands: inside a '+' run, with the bits read so far.
struct Utf7State {
  // True from a '+' followed by a base64 letter until a byte outside base64 ends the run;
  // meanwhile every base64 byte feeds `bits`.
  bool in_run = false;
  // Only the bits not yet emitted: after each 16-bit unit the emitted bits are masked off, so
  // `bit_count` stays below 16 between calls.
  uint32_t bits = 0;
  int bit_count = 0;
};

// Base64 values 0..63, or -1 for any other byte; a UTF-7 run uses this alphabet.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A decoded code point as bytes; NUL vanishes (it is the next spelling's
// job anyway), surrogate halves become one non-ASCII stand-in.
int put_code_point(uint32_t cp, unsigned char* out) {
  if (cp == 0) return 0;
  // Surrogate halves are never paired, since each UTF-16 unit arrives alone; each half becomes the
  // single byte 0x80, which no ASCII test matches.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out[0] = 0x80;
    return 1;
  }
  return encode_utf8(cp, out);
}

// Length of a run of at most `max` hex digits at `i`, its value in `*value`.
size_t hex_run(std::string_view text, size_t i, size_t max, uint32_t* value) {
  size_t count = 0;
  *value = 0;
  // Stops at `max` digits, at the end of the text or at a non-hex byte: "41z" with max 4 gives
  // count 2 and value 0x41.
  while (count < max && i + count < text.size() && hex_value(static_cast<unsigned char>(text[i + count])) >= 0) {
    *value = *value * 16 + static_cast<uint32_t>(hex_value(static_cast<unsigned char>(text[i + count])));
    ++count;
  }
  return count;
}

// One escape of a script string starting at the '\' at `i`.
size_t js_escape(std::string_view text, size_t i, unsigned char* out, int* size) {
  const size_t n = text.size();
  // A backslash as the last byte is kept as itself.
  if (i + 1 >= n) {
    out[0] = '\\';
    *size = 1;
    return 1;
  }
  const unsigned char e = static_cast<unsigned char>(text[i + 1]);
  uint32_t cp = 0;
  *size = 0;
  // Exactly two digits are needed: "\x4" falls through to the default case, which writes 'x' and
  // consumes two bytes.
  if (e == 'x' && hex_run(text, i + 2, 2, &cp) == 2) {
    *size = put_code_point(cp, out);
    return 4;
  }
  if (e == 'u' && hex_run(text, i + 2, 4, &cp) == 4) {
    *size = put_code_point(cp, out);
    return 6;
  }
  if (e == 'u' && i + 2 < n && text[i + 2] == '{') {
    size_t digits = hex_run(text, i + 3, 6, &cp);
    if (digits > 0 && i + 3 + digits < n && text[i + 3 + digits] == '}') {
      *size = put_code_point(cp, out);
      return 4 + digits;
    }
  }
  // Up to three octal digits while the value stays within 0xFF: "\777" stops after "\77" (63,
  // since 63*8+7 = 511), consuming three bytes. "\0" gives NUL, which put_code_point drops.
  if (e >= '0' && e <= '7') {
    size_t count = 0;
    while (count < 3 && i + 1 + count < n && text[i + 1 + count] >= '0' && text[i + 1 + count] <= '7' &&
           cp * 8 + static_cast<uint32_t>(text[i + 1 + count] - '0') <= 0xFF) {
      cp = cp * 8 + static_cast<uint32_t>(text[i + 1 + count] - '0');
      ++count;
    }
    *size = put_code_point(cp, out);
    return 1 + count;
  }
  if (e == '\n' || e == '\r') return 2;  // a line continuation
  const char* from = "nrtbfv";
  const char* to = "\n\r\t\b\f\v";
  // strchr also matches the terminator when `e` is NUL, hence the e != 0 test. Unknown escapes
  // such as \" yield the escaped byte itself.
  const char* known = std::strchr(from, e);
  out[0] = (known != nullptr && e != 0) ? static_cast<unsigned char>(to[known - from]) : e;
  *size = out[0] == 0 ? 0 : 1;
  return 2;
}

size_t utf7_unit(std::string_view text, size_t i, unsigned char* out, int* size, Utf7State* st) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  *size = 0;
  // Three base64 bytes give 18 bits: one 16-bit unit is emitted and 2 bits carry into the next
  // byte.
  if (st->in_run) {
    const int v = base64_value(c);
    if (v >= 0) {
      st->bits = (st->bits << 6) | static_cast<uint32_t>(v);
      st->bit_count += 6;
      if (st->bit_count >= 16) {
        st->bit_count -= 16;
        const uint32_t unit = (st->bits >> st->bit_count) & 0xFFFF;
        st->bits &= (1u << st->bit_count) - 1;
        *size = put_code_point(unit, out);
      }
      return 1;
    }
    // Any other byte ends the run. A '-' ending it is swallowed; anything else is written as
    // itself below.
    st->in_run = false;
    if (c == '-') return 1;
  } else if (c == '+' && i + 1 < text.size()) {
    // "+-" is a literal plus sign.
    if (text[i + 1] == '-') {
      out[0] = '+';
      *size = 1;
      return 2;
    }
    if (base64_value(static_cast<unsigned char>(text[i + 1])) >= 0) {
      *st = Utf7State{true, 0, 0};
      return 1;
    }
  }
  // NUL is dropped here as in unit(), so every spelling also drops NUL bytes.
  out[0] = c;
  *size = c == 0 ? 0 : 1;
  return 1;
}

size_t unit(Spelling spelling, std::string_view text, size_t i, unsigned char* out, int* size, Utf7State* st) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  switch (spelling) {
    case Spelling::kWithoutNul:
      break;
    case Spelling::kJsUnescaped:
      if (c == '\\') return js_escape(text, i, out, size);
      break;
    case Spelling::kUtf7:
      return utf7_unit(text, i, out, size, st);
  }
  out[0] = c;
  *size = c == 0 ? 0 : 1;
  return 1;
}

}  // namespace

bool respelling_changes(Spelling spelling, std::string_view text) {
  switch (spelling) {
    case Spelling::kWithoutNul:
      return text.find('\0') != std::string_view::npos;
    case Spelling::kJsUnescaped:
      return text.find('\\') != std::string_view::npos;
    case Spelling::kUtf7:
      return text.find("+AD") != std::string_view::npos || text.find("+AC") != std::string_view::npos;
  }
  return false;
}

size_t respell(Spelling spelling, std::string_view text, size_t from, char* out, size_t cap, size_t* input_end) {
  Utf7State st;
  size_t written = 0;
  size_t i = from;
  while (i < text.size()) {
    unsigned char bytes[4];
    int size = 0;
    const size_t used = unit(spelling, text, i, bytes, &size, &st);
    // A unit that does not fit stops the walk whole and is never split; `*input_end` then points
    // at it, so the next window resumes there.
    if (written + static_cast<size_t>(size) > cap) break;
    std::memcpy(out + written, bytes, static_cast<size_t>(size));
    written += static_cast<size_t>(size);
    i += used;
  }
  *input_end = i;
  return written;
}

void respelled_origin(Spelling spelling, std::string_view text, size_t from, size_t out_start, size_t out_end,
                      size_t* start, size_t* end) {
  // A fresh state must match the one respell() started with at the same `from`, or the replayed
  // sizes differ.
  Utf7State st;
  size_t written = 0;
  bool started = false;
  *start = *end = from;
  // Units that write nothing add no bytes. Example for kJsUnescaped, text a,\,t,b and output range
  // [1,2): the escape at 1 is the first unit to pass byte 1, so start 1 and end 3.
  for (size_t i = from; i < text.size();) {
    unsigned char bytes[4];
    int size = 0;
    const size_t used = unit(spelling, text, i, bytes, &size, &st);
    written += static_cast<size_t>(size);
    if (!started && written > out_start) {
      *start = i;
      started = true;
    }
    i += used;
    *end = i;
    if (started && written >= out_end) return;
  }
  // When `out_start` lies at or past all the output, both offsets come out as the end of the walk.
  if (!started) *start = *end;
}

}  // namespace bw::detection::html
