// Error-page expansion. Input: template, Host value and administrator
// address separated by 0x01 bytes. Besides memory safety (the page is
// measured, then written), the target checks that the client's Host can
// never open a tag: alone under <%IP%> it comes out with no markup
// character, and inside the mail link it adds no '<' of its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/blocking/error_page.h"
#include "fuzz/support/fuzz_support.h"

namespace {

std::string field(std::string_view& rest) {
  size_t end = rest.find('\x01');
  std::string out(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string tmpl = field(rest);
  const std::string host = field(rest);
  const std::string email = field(rest);

  bw::fuzz::Pool pool;
  bw::blocking::PageFields fields;
  fields.ref_id = "0123-4567-89ab-cdef";
  fields.date = "16-Dec-2026 08:00AM";
  fields.host = host.c_str();
  fields.admin_email = email.c_str();
  bw::blocking::expand_template(pool.get(), tmpl.c_str(), fields);

  const char* ip_only = bw::blocking::expand_template(pool.get(), "<%IP%>", fields);
  if (std::strpbrk(ip_only, "<>\"'") != nullptr) std::abort();

  if (email.find('<') == std::string::npos) {
    fields.admin_email = email.empty() ? "admin@example.test" : email.c_str();
    std::string_view link = bw::blocking::expand_template(pool.get(), "<%EMAIL%>", fields);
    if (std::count(link.begin(), link.end(), '<') > 4) std::abort();
  }
  return 0;
}
