// Canonical form of request texts before they are matched.
//
// Three in-place operations on NUL-terminated bytes: escape decoding with the
// site's allowed-byte check, collapsing of doubled slashes and slash-dot-slash
// runs, and the two together. The request line and argument values, which
// need a copy anyway, go through a copying form of the last, which may write
// whole blocks; a form body is decoded in place. None of them
// allocates. A failed decoding leaves the text half rewritten on purpose: the
// caller may go on and inspect exactly what the attacker's bytes decoded to
// before the fault.
#pragma once

#include <cstddef>

extern "C" {

// 256-entry lookup tables: a hex digit's value (times 16 in the first), or
// 0xFF for anything that is not a hex digit.
extern unsigned char first_hex_digit[256];
extern unsigned char second_hex_digit[256];

// Fills both tables; once at start-up, before any request.
void init_hex_digit();

// Decodes "+", "%HH" and "\xHH" in place. Fails (null) on a decoded byte whose
// entry in `bytes` is 0, and, with check_url_encoding set, on an escape that is
// cut short or not two hex digits. On failure the text holds the k bytes
// written so far followed by the original text from position k on.
char* url_decode(char* url, int check_url_encoding, const unsigned char* bytes);

// Collapses slash runs and "/./" in place; leaves ".." segments alone.
void path_normalization(char* path);

// url_decode, then path_normalization when decoding succeeded.
char* normalization(char* url, int check_url_encoding, const unsigned char* bytes);

}  // extern "C"

namespace bw::inspection {

// A site's decoding settings, with its byte table examined once so that
// many texts can be decoded under them.
struct Decoding {
  Decoding(int check_url_encoding, const unsigned char* bytes);
  int check_url_encoding;
  const unsigned char* bytes;
  // The allowed bytes form one range low..high within 1..255, as sites set
  // them: plain bytes are then checked and moved a block at a time.
  bool one_range = false;
  unsigned char low = 0, high = 0;
};

// Bytes past the end of its output that normalize_to may overwrite.
constexpr size_t kDecodeRoom = 16;

// normalization() of the text [begin, end) written to `out` and ended with a
// NUL. `out` must not overlap the text and holds end - begin + 1 +
// kDecodeRoom bytes. Bytes of the text up to `readable_end` (at or past
// `end`) may be read. Sets *ok as normalization() would return non-null;
// after a failure `out` holds what normalization() leaves in the text.
// Returns where the result's NUL is.
char* normalize_to(const Decoding& how, const char* begin, const char* end, const char* readable_end, char* out,
                   bool* ok);

}  // namespace bw::inspection
