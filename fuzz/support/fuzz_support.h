// Helpers for the engine's fuzz targets: an APR pool per input, a request
// record built from raw HTTP bytes, a private scratch directory and the
// one-time bindings the engine makes when httpd loads it.
#pragma once

#include <apr_pools.h>
#include <httpd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bw::fuzz {

// APR pool released with the input, so pool memory never looks like a leak.
class Pool {
 public:
  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  apr_pool_t* get() const { return pool_; }

 private:
  apr_pool_t* pool_ = nullptr;
};

// A request as the client sent it: "METHOD target [protocol]" on the first
// line, header lines up to an empty line, the rest is the body. Lines may
// end in CRLF or LF; a header line without ':' is dropped as httpd would
// refuse it before the engine saw it.
struct RawRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // first match, case-insensitive
};
RawRequest parse_raw_request(std::string_view bytes);

// A request record over `pool` as httpd hands it to the hooks (Host
// 127.0.0.1 unless the request names one, client 127.0.0.1). Header names
// and values stop at their first NUL, as httpd's parser stores them.
request_rec* make_request(apr_pool_t* pool, const RawRequest& request);

// A directory of this process below $TMPDIR (or /tmp), made once.
const std::string& scratch_dir();

// Writes `size` bytes to `path` (truncating it); false on failure.
bool write_file(const std::string& path, const uint8_t* data, size_t size);

// What httpd's loading of the module does once per process: APR, the
// late-bound regex functions from the C library and libxml2.
void bind_engine_libraries();

}  // namespace bw::fuzz
