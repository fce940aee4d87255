// Request-hook decisions over plain text; see request_gate.h.
#include "engine/core/request_gate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace bw::core {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  // The length check comes first, so strncasecmp only compares bytes that text holds. An empty
  // prefix matches every text, because a zero-length compare returns 0.
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool is_exempt_uri(const char* uri, const char* gui_prefix, const char* service_uri) {
  if (uri == nullptr) return false;
  return (gui_prefix != nullptr && starts_with_nocase(uri, gui_prefix)) ||
         (service_uri != nullptr && starts_with_nocase(uri, service_uri));
}

bool is_module_status_uri(const char* uri) { return uri != nullptr && starts_with_nocase(uri, kModuleStatusUri); }

bool is_rewritten_filename(const char* filename) {
  if (filename == nullptr) return false;
  std::string_view name(filename);
  for (std::string_view form : {"redirect:", "gone:", "passthrough:", "forbidden:"}) {
    // substr clips to the name's length, so a shorter name such as "gone" compares unequal to
    // "gone:" instead of throwing.
    if (name.substr(0, form.size()) == form) return true;
  }
  return false;
}

long parse_content_length(const char* value) {
  if (value == nullptr) return 0;
  // errno is cleared so that an ERANGE seen after the call belongs to this parse alone.
  errno = 0;
  return std::strtol(value, nullptr, 10);  // saturates at LONG_MAX / LONG_MIN
}

bool exceeds_request_limit(const char* content_length, int max_request_size) {
  // Example: "10abc" parses to 10, which does not exceed a limit of 10. "-5" parses to -5 and
  // exceeds no limit of 0 or more.
  return parse_content_length(content_length) > static_cast<long>(max_request_size);
}

bool is_multipart_form(const char* content_type) {
  // The type is found anywhere in the header text, not only at its start.
  return content_type != nullptr && std::strstr(content_type, "multipart/form-data") != nullptr;
}

}  // namespace bw::core
