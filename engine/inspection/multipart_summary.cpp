// Multipart form summary; see multipart_summary.h.
//
// This is a scan over the body text, not a MIME parser: it looks for the part
// header text and copies what follows. Every copy is bounded by the output
// capacity and by the body's terminating NUL, so truncated or hostile bodies
// only shorten the summary.
#include "engine/inspection/multipart_summary.h"

#include <apr_tables.h>

#include <cstring>

namespace bw::inspection {
namespace {

constexpr char kPartHeader[] = "Content-Disposition: form-data; name=\"";
constexpr size_t kPartHeaderLen = sizeof(kPartHeader) - 1;  // 38
constexpr char kFilename[] = "filename=";
constexpr size_t kFilenameLen = sizeof(kFilename) - 1;
constexpr char kFileMarker[] = "BWFILENAME=";
constexpr size_t kFileMarkerLen = sizeof(kFileMarker) - 1;  // 11

// Bounded writer: at most size - 1 characters, then the terminator.
struct Summary {
  char* out;
  size_t size;
  size_t pos = 0;

  bool put(char c) {
    if (pos + 1 >= size) return false;
    out[pos++] = c;
    return true;
  }
  // Copies up to (not including) any of `stops` or the NUL; false when the
  // copy was cut by the capacity or by the NUL.
  bool copy_until(const char*& p, const char* stops) {
    for (; *p && !std::strchr(stops, *p); ++p)
      if (!put(*p)) return false;
    return *p != '\0';
  }
  bool put_text(const char* s) {
    for (; *s; ++s)
      if (!put(*s)) return false;
    return true;
  }
  size_t room() const { return size - pos; }
  void finish() { out[pos] = '\0'; }
};

void summarise_file_names(const char* body, Summary& s) {
  const char* p = body;
  for (;;) {
    const char* part = std::strstr(p, kPartHeader);
    if (part == nullptr) return;
    const char* fn = std::strstr(part, kFilename);
    if (fn == nullptr) return;
    if (s.room() <= kFileMarkerLen) return;
    s.put_text(kFileMarker);
    // The name starts after the opening quote; a body that ends right after
    // "filename=" has no name at all.
    if (fn[kFilenameLen] == '\0') return;
    p = fn + kFilenameLen + 1;
    if (!s.copy_until(p, "\"")) return;
  }
}

void summarise_fields(const char* body, const char* boundary, Summary& s) {
  const size_t boundary_len = std::strlen(boundary);
  const char* p = body;
  bool first = true;
  for (;;) {
    const char* part = std::strstr(p, kPartHeader);
    if (part == nullptr) return;
    if (!first && !s.put('&')) return;
    first = false;
    p = part + kPartHeaderLen;
    if (!s.copy_until(p, "\"")) return;  // the field name
    ++p;                                  // its closing quote
    while (*p == '\r' || *p == '\n') ++p;
    const char* value = p;
    if (!s.put('=')) return;
    // An empty part is followed directly by "--" and its boundary.
    const bool empty = value[0] != '\0' && value[1] != '\0' &&
                       std::strncmp(value + 2, boundary, boundary_len) == 0;
    if (!empty && !s.copy_until(p, "\r\n")) return;
    p = value;
  }
}

}  // namespace

int multipart_summary(const char* content_type, const char* body, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  if (content_type == nullptr || body == nullptr) return 0;
  if (std::strstr(content_type, "multipart/form-data") == nullptr) return 0;
  const char* boundary = std::strstr(content_type, "boundary=");
  if (boundary == nullptr) return 0;
  boundary += sizeof("boundary=") - 1;
  const char* first_part = std::strstr(body, kPartHeader);
  if (first_part == nullptr) return 0;

  Summary s{out, size};
  if (std::strstr(first_part, kFilename) != nullptr)
    summarise_file_names(body, s);
  else
    summarise_fields(body, boundary, s);
  s.finish();
  return 1;
}

}  // namespace bw::inspection

extern "C" int get_params_from_post1(const char* in_params, request_rec* r, char* out_params, size_t size) {
  const char* content_type = r && r->headers_in ? apr_table_get(r->headers_in, "Content-Type") : nullptr;
  return bw::inspection::multipart_summary(content_type, in_params, out_params, size);
}
