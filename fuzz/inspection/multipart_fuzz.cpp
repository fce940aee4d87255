// A form upload as the client sends it. Input: the Content-Type value on the
// first line, the body after it. The body goes through the multipart summary
// (into a buffer of the body's size, as the fixup hook sizes it, and into a
// tiny one), the cutting of the uploaded files out of the body, and the file
// checks over a captured transaction. Every file cut out must lie inside the
// body: a part that reached past it would be checked on foreign bytes.
#include <apr_tables.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/inspection/multipart_summary.h"
#include "engine/inspection/transaction.h"
#include "engine/inspection/upload_check.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using namespace bw::inspection;

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

buffer_rec* capture(apr_pool_t* pool, const std::string& content_type, const std::string& body) {
  auto* r = static_cast<request_rec*>(apr_pcalloc(pool, sizeof(request_rec)));
  r->pool = pool;
  r->headers_in = apr_table_make(pool, 4);
  r->notes = apr_table_make(pool, 4);
  apr_table_set(r->headers_in, "Content-Length", std::to_string(body.size()).c_str());
  apr_table_set(r->headers_in, "Content-Type", content_type.c_str());
  buffer_rec* mr = get_tx(r);
  if (mr == nullptr || body_store_start(mr) != 0 || body_text_start(mr) != 0) return nullptr;
  // Arrival in uneven portions, as the input filters deliver it.
  for (size_t at = 0, step = 1; at < body.size(); at += step, step = step * 3 % 1500 + 1)
    if (body_append(mr, body.data() + at, std::min(step, body.size() - at)) != 0) return nullptr;
  body_finish(mr);
  return mr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bw::fuzz::bind_engine_libraries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t eol = input.find('\n');
  if (eol == std::string_view::npos) return 0;
  const std::string content_type(input.substr(0, eol));
  const std::string body(input.substr(eol + 1));

  std::vector<char> summary(body.size() + 1);
  multipart_summary(content_type.c_str(), body.c_str(), summary.data(), summary.size());
  if (std::memchr(summary.data(), '\0', summary.size()) == nullptr) std::abort();
  char tiny[4];
  multipart_summary(content_type.c_str(), body.c_str(), tiny, sizeof tiny);
  if (std::memchr(tiny, '\0', sizeof tiny) == nullptr) std::abort();

  const std::string boundary = multipart_boundary(content_type);
  for (const UploadedFile& file : uploaded_files(body, boundary))
    if (!inside(file.name, body) || !inside(file.content, body)) std::abort();

  bw::fuzz::Pool pool;
  buffer_rec* mr = capture(pool.get(), content_type, body);
  if (mr == nullptr) return 0;
  if (captured_body_bytes(mr) != body) std::abort();
  const char* names = std::strstr(summary.data(), "BWFILENAME=");
  handle_extension(names != nullptr ? names + std::strlen("BWFILENAME=") : summary.data(), mr);
  return 0;
}
