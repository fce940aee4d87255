// Escape decoding and path normalization of request texts; see url_decode.h.
#include "engine/inspection/url_decode.h"

#include <cstdint>
#include <cstring>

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
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first stop is found from the low byte up");

// Bytes 1 to 255 (a run never holds NUL) that a site's table allows as one
// range of entries without a gap, found with three quick scans: from the
// first entry 1 to the last, if no entry between is 0. Bytes outside it go
// the byte-at-a-time way, which consults the table itself; sites set their
// tables as one such range.
struct AllowedRange {
  bool valid = false;
  unsigned char low = 0, high = 0;
};

AllowedRange allowed_range(const unsigned char* bytes) {
  const auto* first = static_cast<const unsigned char*>(std::memchr(bytes + 1, 1, 255));
  if (first == nullptr) return {};
  const auto* last = static_cast<const unsigned char*>(::memrchr(first, 1, static_cast<size_t>(bytes + 256 - first)));
  if (std::memchr(first, 0, static_cast<size_t>(last - first + 1)) != nullptr) return {};
  return {true, static_cast<unsigned char>(first - bytes), static_cast<unsigned char>(last - bytes)};
}

// Sets `slash` when any byte of `slashes` is set.
void note_slashes(Bytes16 slashes, bool& slash) {
  uint64_t halves[2];
  std::memcpy(halves, &slashes, kBlock);
  slash |= (halves[0] | halves[1]) != 0;
}

// Moves the run of plain bytes at `rd` (none of '%', '\\', NUL; '+' turned
// into ' '; each allowed by `range`) to `wr`, a block at a time while a
// block remains before `end`. Returns the bytes moved; the caller goes on
// at the first byte that is not plain. Sets `slash` when a byte read held
// a '/' (possibly past the run: saying so too often costs only time).
size_t move_plain_run(const char* rd, char* wr, const char* end, AllowedRange range, const unsigned char* bytes,
                      bool& slash) {
  size_t moved = 0;
  Bytes16 slashes{};
  const unsigned char width = static_cast<unsigned char>(range.high - range.low);
  while (static_cast<size_t>(end - (rd + moved)) >= kBlock) {
    Bytes16 block;
    std::memcpy(&block, rd + moved, kBlock);
    Bytes16 stops = reinterpret_cast<Bytes16>(block == '%') | reinterpret_cast<Bytes16>(block == '\\');
    block ^= reinterpret_cast<Bytes16>(block == '+') & static_cast<unsigned char>('+' ^ ' ');
    stops |= reinterpret_cast<Bytes16>(static_cast<Bytes16>(block - range.low) > width);
    slashes |= reinterpret_cast<Bytes16>(block == '/');
    uint64_t halves[2];
    std::memcpy(halves, &stops, kBlock);
    if ((halves[0] | halves[1]) == 0) {
      std::memcpy(wr + moved, &block, kBlock);
      moved += kBlock;
      continue;
    }
    // Only the bytes before the stop: the rest is still to be read in place.
    const size_t plain = halves[0] != 0 ? static_cast<size_t>(__builtin_ctzll(halves[0])) / 8
                                        : 8 + static_cast<size_t>(__builtin_ctzll(halves[1])) / 8;
    std::memcpy(wr + moved, &block, plain);
    note_slashes(slashes, slash);
    return moved + plain;
  }
  note_slashes(slashes, slash);
  for (; rd + moved < end; ++moved) {
    const char c = rd[moved];
    const char d = c == '+' ? ' ' : c;
    if (c == '%' || c == '\\' || !bytes[static_cast<unsigned char>(d)]) break;
    slash |= d == '/';
    wr[moved] = d;
  }
  return moved;
}

// url_decode with the table's range already worked out. Sets `slash` when
// the text written may hold a '/' (never leaves it unset when it does).
char* decode(char* url, int check_url_encoding, const unsigned char* bytes, AllowedRange range, bool& slash) {
  if (url == nullptr) return nullptr;
  // The write position never passes the read position, so decoding in place
  // only ever overwrites bytes that were already read.
  const char* rd = url;
  char* wr = url;
  // Most bytes stand for themselves: runs of them move a block at a time
  // when the site's allowed bytes are one range, as sites set them.
  const char* const end = range.valid ? url + std::strlen(url) : nullptr;
  for (;;) {
    if (range.valid) {
      const size_t n = move_plain_run(rd, wr, end, range, bytes, slash);
      wr += n;
      rd += n;
    }
    const unsigned char c = static_cast<unsigned char>(*rd);
    if (c == '\0') {
      *wr = '\0';
      return url;
    }
    unsigned char d;
    if (c == '+') {
      d = ' ';
      ++rd;
    } else if (c == '%' || (c == '\\' && rd[1] == 'x')) {
      const char* esc = rd + (c == '%' ? 1 : 2);
      if (esc[0] == '\0' || esc[1] == '\0') {
        // Cut short by the end of the text: a space, then whatever is left.
        if (check_url_encoding) return nullptr;
        d = ' ';
        rd = esc;
      } else {
        const unsigned char hi = first_hex_digit[static_cast<unsigned char>(esc[0])];
        const unsigned char lo = second_hex_digit[static_cast<unsigned char>(esc[1])];
        if (hi == kNotHex || lo == kNotHex) {
          // Not an escape: keep a '%' and read the two characters as text.
          if (check_url_encoding) return nullptr;
          d = '%';
          rd = esc;
        } else {
          d = static_cast<unsigned char>(hi + lo);
          rd = esc + 2;
        }
      }
    } else {
      d = c;
      ++rd;
    }
    if (!bytes[d]) return nullptr;
    slash |= d == '/';
    // A decoded NUL would end the text early and hide what follows it.
    *wr++ = d == 0 ? ' ' : static_cast<char>(d);
  }
}

}  // namespace

extern "C" char* url_decode(char* url, int check_url_encoding, const unsigned char* bytes) {
  bool slash = false;
  return decode(url, check_url_encoding, bytes, allowed_range(bytes), slash);
}

extern "C" void path_normalization(char* path) {
  if (path == nullptr) return;
  // Everything before the first slash stays as it is.
  char* wr = std::strchr(path, '/');
  if (wr == nullptr) return;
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
      return;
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

namespace {

// normalization with the table's range already worked out.
char* normalize(char* url, int check_url_encoding, const unsigned char* bytes, AllowedRange range) {
  // Without a '/' path normalization has nothing to do.
  bool slash = false;
  char* decoded = decode(url, check_url_encoding, bytes, range, slash);
  if (decoded != nullptr && slash) path_normalization(decoded);
  return decoded;
}

}  // namespace

extern "C" char* normalization(char* url, int check_url_encoding, const unsigned char* bytes) {
  return normalize(url, check_url_encoding, bytes, allowed_range(bytes));
}

namespace bw::inspection {

void normalize_each(char* const* texts, size_t n, int check_url_encoding, const unsigned char* bytes) {
  const AllowedRange range = allowed_range(bytes);
  for (size_t i = 0; i < n; ++i) normalize(texts[i], check_url_encoding, bytes, range);
}

}  // namespace bw::inspection
