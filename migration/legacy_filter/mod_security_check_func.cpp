// Request-text checks of the filter language (see the header).
#include "migration/legacy_filter/mod_security_check_func.h"

#include "migration/legacy_filter/mod_security.h"

namespace {

// hex_value[b] is the value of hex digit b, or -1.
int hex_value[256];
// Set by init_hex_tables; url_decode builds the tables itself when they are not ready.
bool hex_ready = false;

bool is_hex_pair(const unsigned char* p) { return hex_value[p[0]] >= 0 && hex_value[p[1]] >= 0; }

}  // namespace

// Digits '0'-'9' map to 0-9 and both cases of 'a'-'f' to 10-15; every other byte maps to -1.
void init_hex_tables() {
  for (int b = 0; b < 256; ++b) hex_value[b] = -1;
  for (int d = 0; d < 10; ++d) hex_value['0' + d] = d;
  for (int d = 0; d < 6; ++d) {
    hex_value['a' + d] = 10 + d;
    hex_value['A' + d] = 10 + d;
  }
  hex_ready = true;
}

// Decodes in place; output never outruns input, since each escape shrinks. "+" gives a space and
// "%41" or "\x41" gives 'A'. With check_url_encoding On, a bad escape rejects the text; otherwise
// "%zz" is kept as "%zz" and a truncated "%4" becomes " 4".
char* url_decode(char* text, const t_mod_security* mods) {
  if (text == nullptr) return nullptr;
  if (!hex_ready) init_hex_tables();
  const bool strict = mods->check_url_encoding == E_On;
  auto* in = reinterpret_cast<unsigned char*>(text);
  auto* out = in;
  while (*in != '\0') {
    unsigned char byte = *in;
    const bool percent = byte == '%';
    const bool backslash_x = byte == '\\' && in[1] == 'x';
    if (byte == '+') {
      byte = ' ';
      ++in;
    } else if (percent || backslash_x) {
      unsigned char* digits = in + (percent ? 1 : 2);
      if (digits[0] == '\0' || digits[1] == '\0') {
        if (strict) return nullptr;
        byte = ' ';
        in = digits;
      } else if (!is_hex_pair(digits)) {
        if (strict) return nullptr;
        byte = '%';
        in = digits;
      } else {
        byte = static_cast<unsigned char>(hex_value[digits[0]] * 16 + hex_value[digits[1]]);
        in = digits + 2;
      }
    } else {
      ++in;
    }
    // Every produced byte must be in the allowed range: with range 32..126, "%0a" rejects the
    // whole text. An allowed 0 byte is written as a space.
    if (!mods->bytes[byte]) return nullptr;
    *out++ = byte == 0 ? ' ' : byte;
  }
  *out = '\0';
  return text;
}

// The lead byte's pattern gives the count of continuation bytes. For 0xC3 0xA9: count 1, value 3,
// then (3 << 6) | 0x29 = 0xE9, within 0x80..0x7FF, so 2 is returned; 0xC0 0x80 gives 0, below
// 0x80, so -3.
int is_unicode_symbol(const char* p) {
  static const unsigned char masks[] = {0x80, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  static const unsigned char patterns[] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  static const unsigned long lowest[] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x400000};
  static const unsigned long highest[] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
  auto* bytes = reinterpret_cast<const unsigned char*>(p);
  int length = 0;
  while (length < 6 && (bytes[0] & masks[length]) != patterns[length]) ++length;
  if (length == 6) return -1;
  unsigned long value = bytes[0] & static_cast<unsigned char>(~masks[length]);
  for (int k = 1; k <= length; ++k) {
    // Checked before the byte is used, so the scan never reads past the terminating NUL.
    if (bytes[k] == '\0') return -2;
    if ((bytes[k] & 0xC0) != 0x80) return -1;
    value = (value << 6) | (bytes[k] & 0x3F);
  }
  if (value < lowest[length] || value > highest[length]) return -3;
  return length + 1;
}

// Only validates and never changes the text; one bad sequence anywhere rejects it all, and Off
// skips the check.
char* unicode_decode(char* text, const t_mod_security* mods) {
  if (text == nullptr) return nullptr;
  if (mods->check_unicode_encoding == E_Off) return text;
  const char* p = text;
  while (*p != '\0') {
    int length = is_unicode_symbol(p);
    if (length <= 0) return nullptr;
    p += length;
  }
  return text;
}

// Collapses runs of "/" and drops "./" after a slash, in place; for "a//./b" the result is "a/b".
char* path_normalization(char* text) {
  if (text == nullptr) return nullptr;
  const char* in = text;
  char* out = text;
  while (*in != '\0') {
    if (*in == '/') {
      if (out == text || out[-1] != '/') *out++ = '/';
      ++in;
      // "/./" becomes "/"; a final "/." and ".." segments stay.
      while (in[0] == '.' && in[1] == '/') in += 2;
      continue;
    }
    *out++ = *in++;
  }
  *out = '\0';
  return text;
}

// URL decoding comes first so the UTF-8 check and path rules see the decoded bytes; a null from
// any step passes through to the end.
char* normalization(char* text, const t_mod_security* mods) {
  return path_normalization(unicode_decode(url_decode(text, mods), mods));
}
