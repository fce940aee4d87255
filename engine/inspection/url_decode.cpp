// Escape decoding and path normalization of request texts; see url_decode.h.
#include "engine/inspection/url_decode.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

unsigned char first_hex_digit[256];
unsigned char second_hex_digit[256];

namespace {

constexpr unsigned char kNotHex = 0xFF;

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Run once at load time as well, so that decoding is correct even if a
// caller forgets init_hex_digit(); the explicit call stays the documented
// start-up step.
struct HexTablesAtLoad {
  HexTablesAtLoad() { init_hex_digit(); }
} hex_tables_at_load;

}  // namespace

extern "C" void init_hex_digit() {
  for (int c = 0; c < 256; ++c) {
    const int v = hex_value(c);
    first_hex_digit[c] = v < 0 ? kNotHex : static_cast<unsigned char>(v * 16);
    second_hex_digit[c] = v < 0 ? kNotHex : static_cast<unsigned char>(v);
  }
}

namespace {

// Sixteen bytes at a time, in the compiler's portable vector types (SSE2 on
// x86-64): comparisons give 0xFF in each byte where they hold.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
constexpr size_t kBlock = sizeof(Bytes16);
static_assert(kBlock == bw::inspection::kDecodeRoom, "a whole block may be written at the end of the output");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first stop is found from the low byte up");
constexpr Bytes16 kLaneIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The first lane set in `mask`, or kBlock when none is. With SSE2 the
// lanes' top bits are gathered into one word (a bit above them stands for
// "none"), which costs three instructions instead of two tests.
size_t first_set(Bytes16 mask) {
#if defined(__SSE2__)
  const auto lanes = static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(mask)));
  return static_cast<size_t>(__builtin_ctz(lanes | 1u << kBlock));
#else
  uint64_t halves[2];
  std::memcpy(halves, &mask, kBlock);
  if (halves[0] != 0) return static_cast<size_t>(__builtin_ctzll(halves[0])) / 8;
  if (halves[1] != 0) return 8 + static_cast<size_t>(__builtin_ctzll(halves[1])) / 8;
  return kBlock;
#endif
}

// Writes the first n (< kBlock) bytes of `block` and nothing past them, in
// at most two overlapping stores.
void store_first(char* wr, const Bytes16& block, size_t n) {
  const auto* b = reinterpret_cast<const char*>(&block);
  if (n >= 8) {
    std::memcpy(wr, b, 8);
    std::memcpy(wr + n - 8, b + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(wr, b, 4);
    std::memcpy(wr + n - 4, b + n - 4, 4);
  } else if (n >= 2) {
    std::memcpy(wr, b, 2);
    std::memcpy(wr + n - 2, b + n - 2, 2);
  } else if (n == 1) {
    wr[0] = b[0];
  }
}

// In place, only decoded bytes may be written: on failure the text from the
// write position on must still be the original. Into a separate output with
// room for a block past its end, whole blocks go out as they are.
enum class Output { kInPlace, kWithRoom };

// Where decoding stands.
struct Cursor {
  const char* rd;
  char* wr;
  bool slash;  // a byte written may be a '/' (never false when one is)
};

// The site's one range of allowed bytes, in the form the block steps use.
struct BlockRange {
  Bytes16 low;          // the lowest allowed byte in every lane
  unsigned char width;  // high - low
};

// Turns each '+' of `block` into ' ' and returns the lanes that stop a plain
// run: '%', '\\' and bytes outside the range (NUL among them).
Bytes16 plain_step(Bytes16& block, const BlockRange& range) {
  const auto stops = reinterpret_cast<Bytes16>(block == '%') | reinterpret_cast<Bytes16>(block == '\\');
  block ^= reinterpret_cast<Bytes16>(block == '+') & static_cast<unsigned char>('+' ^ ' ');
  return stops | reinterpret_cast<Bytes16>(static_cast<Bytes16>(block - range.low) > range.width);
}

// Writes the plain bytes of a block: whole blocks where the output has room
// for them, otherwise exactly `plain` bytes.
template <Output kOut>
void put_plain(char* wr, const Bytes16& block, size_t plain) {
  if (kOut == Output::kWithRoom || plain == kBlock) {
    std::memcpy(wr, &block, kBlock);
  } else {
    store_first(wr, block, plain);
  }
}

// Moves the run of plain bytes at the cursor (none of '%', '\\'; '+' turned
// into ' '; each allowed by the range) to the output, a block at a time, and
// stops at the first byte that is not plain or at `end`. The last block may
// read on past `end` up to `readable_end`; beyond that it is filled with
// NULs, which are never plain.
template <Output kOut>
void move_plain_run(Cursor& at, const char* end, const char* readable_end, const BlockRange& range) {
  // Locals, so that writes through the output need not be assumed to change them.
  const char* rd = at.rd;
  char* wr = at.wr;
  Bytes16 slashes{};
  size_t plain = kBlock;
  while (plain == kBlock && static_cast<size_t>(end - rd) >= kBlock) {
    Bytes16 block;
    std::memcpy(&block, rd, kBlock);
    plain = first_set(plain_step(block, range));
    slashes |= reinterpret_cast<Bytes16>(block == '/');
    put_plain<kOut>(wr, block, plain);
    wr += plain;
    rd += plain;
  }
  if (plain == kBlock && rd != end) {
    Bytes16 block{};
    const auto readable = static_cast<size_t>(readable_end - rd);
    if (readable >= kBlock) {
      std::memcpy(&block, rd, kBlock);
    } else {
      std::memcpy(&block, rd, readable);
    }
    const auto past_end = reinterpret_cast<Bytes16>(kLaneIndex >= static_cast<unsigned char>(end - rd));
    plain = first_set(plain_step(block, range) | past_end);
    slashes |= reinterpret_cast<Bytes16>(block == '/') & ~past_end;
    put_plain<kOut>(wr, block, plain);
    wr += plain;
    rd += plain;
  }
  at.rd = rd;
  at.wr = wr;
  at.slash |= first_set(slashes) != kBlock;
}

// Decodes [at.rd, end): "+", "%HH" and "\\xHH"; false when a decoded byte is
// not allowed or, with the check on, an escape is cut short or not hex. The
// output is not NUL-terminated here.
template <Output kOut>
bool decode_span(Cursor& at, const char* end, const char* readable_end, const bw::inspection::Decoding& how) {
  const BlockRange range{Bytes16{} + how.low, static_cast<unsigned char>(how.high - how.low)};
  for (;;) {
    // Most bytes stand for themselves: runs of them move a block at a time
    // when the site's allowed bytes are one range, as sites set them.
    if (how.one_range) move_plain_run<kOut>(at, end, readable_end, range);
    if (at.rd == end) return true;
    const auto c = static_cast<unsigned char>(*at.rd);
    unsigned char d;
    if (c == '+') {
      d = ' ';
      ++at.rd;
    } else if (c == '%' || (c == '\\' && end - at.rd > 1 && at.rd[1] == 'x')) {
      const char* esc = at.rd + (c == '%' ? 1 : 2);
      if (end - esc < 2) {
        // Cut short by the end of the text: a space, then whatever is left.
        if (how.check_url_encoding) return false;
        d = ' ';
        at.rd = esc;
      } else {
        const unsigned char hi = first_hex_digit[static_cast<unsigned char>(esc[0])];
        const unsigned char lo = second_hex_digit[static_cast<unsigned char>(esc[1])];
        if (hi == kNotHex || lo == kNotHex) {
          // Not an escape: keep a '%' and read the two characters as text.
          if (how.check_url_encoding) return false;
          d = '%';
          at.rd = esc;
        } else {
          d = static_cast<unsigned char>(hi + lo);
          at.rd = esc + 2;
        }
      }
    } else {
      d = c;
      ++at.rd;
    }
    if (!how.bytes[d]) return false;
    at.slash |= d == '/';
    // A decoded NUL would end the text early and hide what follows it.
    *at.wr++ = d == 0 ? ' ' : static_cast<char>(d);
  }
}

// url_decode with the table already examined. Sets `slash` when the text
// written may hold a '/'.
char* decode_in_place(char* url, const bw::inspection::Decoding& how, bool& slash) {
  if (url == nullptr) return nullptr;
  // The write position never passes the read position, so decoding in place
  // only ever overwrites bytes that were already read.
  const char* const end = url + std::strlen(url);
  Cursor at{url, url, false};
  const bool ok = decode_span<Output::kInPlace>(at, end, end, how);
  slash = at.slash;
  if (!ok) return nullptr;
  *at.wr = '\0';
  return url;
}

// Collapses slash runs and "/./" in place and returns where the text now ends.
char* collapse_path(char* path) {
  // Everything before the first slash stays as it is.
  char* wr = std::strchr(path, '/');
  if (wr == nullptr) return path + std::strlen(path);
  bool found_slash = false;
  bool found_slash_dot = false;  // the last byte written is a '.' right after a '/'
  for (const char* rd = wr;; ++rd) {
    // Bytes other than '.' and '/' are copied as they are, a run at a time.
    if (const size_t n = std::strcspn(rd, "./"); n > 0) {
      if (wr != rd) std::memmove(wr, rd, n);
      wr += n;
      rd += n;
      found_slash = found_slash_dot = false;
    }
    const char c = *rd;
    if (c == '\0') {
      *wr = '\0';
      return wr;
    }
    if (c == '.') {
      if (found_slash_dot) {
        found_slash = found_slash_dot = false;  // "/.." stays as written
      } else {
        found_slash_dot = found_slash;
      }
      *wr++ = '.';
    } else if (c == '/') {
      if (found_slash_dot) {
        --wr;  // "/./" becomes "/": take the dot back, drop this slash
        found_slash_dot = false;
      } else if (!found_slash) {
        *wr++ = '/';
        found_slash = true;
      }
    } else {
      *wr++ = c;
      found_slash = found_slash_dot = false;
    }
  }
}

}  // namespace

namespace bw::inspection {

// Bytes 1 to 255 (a run never holds NUL) that a site's table allows as one
// range of entries without a gap, found with three quick scans: from the
// first entry 1 to the last, if no entry between is 0. Bytes outside it go
// the byte-at-a-time way, which consults the table itself; sites set their
// tables as one such range.
Decoding::Decoding(int check, const unsigned char* table) : check_url_encoding(check), bytes(table) {
  const auto* first = static_cast<const unsigned char*>(std::memchr(table + 1, 1, 255));
  if (first == nullptr) return;
  const auto* last = static_cast<const unsigned char*>(::memrchr(first, 1, static_cast<size_t>(table + 256 - first)));
  if (std::memchr(first, 0, static_cast<size_t>(last - first + 1)) != nullptr) return;
  one_range = true;
  low = static_cast<unsigned char>(first - table);
  high = static_cast<unsigned char>(last - table);
}

char* normalize_to(const Decoding& how, const char* begin, const char* end, const char* readable_end, char* out,
                   bool* ok) {
  Cursor at{begin, out, false};
  *ok = decode_span<Output::kWithRoom>(at, end, readable_end, how);
  if (!*ok) {
    // As decoding in place would leave it: the bytes decoded so far, then
    // the original text from that position on.
    const auto written = static_cast<size_t>(at.wr - out);
    const auto rest = static_cast<size_t>(end - begin) - written;
    std::memcpy(at.wr, begin + written, rest);
    at.wr[rest] = '\0';
    return at.wr + rest;
  }
  *at.wr = '\0';
  // Without a '/' path normalization has nothing to do.
  return at.slash ? collapse_path(out) : at.wr;
}

}  // namespace bw::inspection

extern "C" char* url_decode(char* url, int check_url_encoding, const unsigned char* bytes) {
  bool slash = false;
  return decode_in_place(url, bw::inspection::Decoding(check_url_encoding, bytes), slash);
}

extern "C" void path_normalization(char* path) {
  if (path != nullptr) collapse_path(path);
}

extern "C" char* normalization(char* url, int check_url_encoding, const unsigned char* bytes) {
  bool slash = false;
  char* decoded = decode_in_place(url, bw::inspection::Decoding(check_url_encoding, bytes), slash);
  // Without a '/' path normalization has nothing to do.
  if (decoded != nullptr && slash) collapse_path(decoded);
  return decoded;
}
