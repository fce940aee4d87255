// Helpers shared by the engine's fuzz targets (see fuzz_support.h).
#include "fuzz/support/fuzz_support.h"

#include <apr_general.h>
#include <apr_strings.h>
#include <apr_tables.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "engine/core/late_binding.h"
#include "engine/inspection/xml_reader_binding.h"
#include "engine/inspection/url_decode.h"

namespace bw::fuzz {
namespace {

// One soname is passed to both libxml2 bindings below, so the core and the reader bind the same
// library.
constexpr char kSystemLibxml2[] = "libxml2.so.2";

// Splits off everything up to the first '\n' and advances rest past it; with no newline the whole
// remainder is the line and rest becomes empty. One trailing '\r' is dropped, so "a\r\nb" yields
// "a" and leaves "b".
std::string_view next_line(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Only spaces and tabs are stripped, at both ends; other whitespace stays.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The function-local static runs apr_initialize once per process, and later pools skip it; each
// pool is a root pool with no parent.
Pool::Pool() {
  static bool initialised = (apr_initialize(), true);
  (void)initialised;
  apr_pool_create(&pool_, nullptr);
}

Pool::~Pool() { apr_pool_destroy(pool_); }

// Comparing lengths first makes strncasecmp cover the whole name; the first match wins, and an
// absent header gives the same empty string as an empty value.
std::string RawRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  return {};
}

// The method is the text before the first space and must be non-empty; the target runs to the next
// space, and any protocol is ignored. "POST /a?b=1 HTTP/1.1" gives POST and "/a?b=1"; a first line
// without a usable space keeps GET and "/".
RawRequest parse_raw_request(std::string_view bytes) {
  RawRequest req;
  std::string_view rest = bytes;
  std::string_view first = next_line(rest);
  size_t sp = first.find(' ');
  if (sp != std::string_view::npos && sp > 0) {
    req.method = std::string(first.substr(0, sp));
    std::string_view target = first.substr(sp + 1);
    size_t sp2 = target.find(' ');
    if (sp2 != std::string_view::npos) target = target.substr(0, sp2);
    if (!target.empty()) req.target = std::string(target);
  }
  // Header lines run until an empty line or the end of input; duplicates are kept in order.
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    req.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  // Everything after the blank line is the body, unchanged; without a blank line rest is empty
  // here.
  req.body = std::string(rest);
  return req;
}

request_rec* make_request(apr_pool_t* pool, const RawRequest& c) {
  // Zeroed allocations leave every field not set below null or zero, and everything lives as long
  // as the pool.
  auto* r = static_cast<request_rec*>(apr_pcalloc(pool, sizeof(request_rec)));
  auto* conn = static_cast<conn_rec*>(apr_pcalloc(pool, sizeof(conn_rec)));
  conn->client_ip = const_cast<char*>("127.0.0.1");
  conn->pool = pool;
  r->connection = conn;
  r->pool = pool;
  r->useragent_ip = conn->client_ip;
  r->headers_in = apr_table_make(pool, 8);
  r->headers_out = apr_table_make(pool, 8);
  r->err_headers_out = apr_table_make(pool, 2);
  r->subprocess_env = apr_table_make(pool, 2);
  r->notes = apr_table_make(pool, 2);
  r->method = apr_pstrdup(pool, c.method.c_str());
  r->protocol = const_cast<char*>("HTTP/1.1");
  // uri is the same string as unparsed_uri, neither decoded nor stripped of its query.
  r->unparsed_uri = apr_pstrdup(pool, c.target.c_str());
  r->uri = r->unparsed_uri;
  r->the_request = apr_pstrcat(pool, r->method, " ", r->unparsed_uri, " HTTP/1.1", nullptr);
  // args is the text after the first '?' ("/a?b=1" gives "b=1"), or null when there is none.
  const char* q = std::strchr(r->unparsed_uri, '?');
  r->args = q != nullptr ? apr_pstrdup(pool, q + 1) : nullptr;
  bool has_host = false;
  for (const auto& [name, value] : c.headers) {
    // apr_table_add keeps repeated headers; c_str() ends each name and value at its first NUL.
    apr_table_add(r->headers_in, name.c_str(), value.c_str());
    has_host = has_host || strcasecmp(name.c_str(), "Host") == 0;
  }
  if (!has_host) apr_table_set(r->headers_in, "Host", "127.0.0.1");
  return r;
}

// Made on first call through the static initializer; an empty TMPDIR counts as unset, and failure
// aborts the process.
const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bw-fuzz-XXXXXX";
    char* made = mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  return dir;
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  // Repeats short writes until all bytes are out; an error or a zero-byte write stops the loop and
  // makes the result false.
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == size;
}

void bind_engine_libraries() {
  static bool bound = [] {
    // The pool exists only to trigger apr_initialize before the bindings; its destruction leaves
    // APR initialised.
    Pool warm_up;  // apr_initialize
    bw::core::bind_posix_regex("libc.so.6");
    bw::core::bind_libxml2(kSystemLibxml2);
    bw::inspection::bind_libxml2_reader(kSystemLibxml2);
    init_hex_digit();
    return true;
  }();
  (void)bound;
}

}  // namespace bw::fuzz
