// Canonical form of request texts before they are matched.
//
// Three in-place operations on NUL-terminated bytes: escape decoding with the
// site's allowed-byte check, collapsing of doubled slashes and slash-dot-slash
// runs, and the two together. None of them allocates. A failed decoding
// leaves the text half rewritten on purpose: the caller may go on and inspect
// exactly what the attacker's bytes decoded to before the fault.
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

// normalization() of each of `texts` (one argument text's values), with the
// table examined once for all of them.
void normalize_each(char* const* texts, size_t n, int check_url_encoding, const unsigned char* bytes);

}  // namespace bw::inspection
