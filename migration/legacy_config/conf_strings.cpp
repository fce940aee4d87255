// Byte-string helpers of the legacy configuration reader.
#include "migration/legacy_config/conf_strings.h"

#include <cstring>

std::size_t mystrlen(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

bool myisspace(int byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

char* strlwr(char* text) {
  // Null is handed back unchanged.
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) {
    // Relies on A to Z being contiguous, as in ASCII; other bytes stay as they are.
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
  return text;
}
