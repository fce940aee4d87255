// Header texts for inspection: all headers as one text, or the value of the
// first header whose name matches a pattern.
#include <apr_strings.h>
#include <apr_tables.h>

#include <cstring>

#include "engine/inspection/name_pattern.h"
#include "engine/inspection/rule_eval.h"

namespace {

// Mode 0 selects the request's incoming headers; any other value selects the outgoing ones.
const apr_table_t* headers_of(const request_rec* r, int mode) {
  return mode == 0 ? r->headers_in : r->headers_out;
}

}  // namespace

extern "C" const char* get_all_headers(request_rec* r, int mode) {
  const apr_table_t* t = headers_of(r, mode);
  if (t == nullptr) return "";
  const apr_array_header_t* arr = apr_table_elts(t);
  const auto* e = reinterpret_cast<const apr_table_entry_t*>(arr->elts);
  // Sized first, then filled: one allocation from the request pool.
  size_t total = 0;
  // Each entry takes its name, ':', its value and CRLF, hence the 3: a Host entry of "a.b" costs 4
  // + 3 + 3 = 10 bytes, "Host:a.b\r\n"; entries with a null name or value are skipped in both
  // passes, so the size and the fill agree.
  for (int i = 0; i < arr->nelts; ++i)
    if (e[i].key && e[i].val) total += std::strlen(e[i].key) + std::strlen(e[i].val) + 3;
  // The extra byte holds the final NUL, so an empty table yields a one-byte empty text.
  char* text = static_cast<char*>(apr_palloc(r->pool, total + 1));
  char* out = text;
  for (int i = 0; i < arr->nelts; ++i) {
    if (!e[i].key || !e[i].val) continue;
    const size_t k = std::strlen(e[i].key), v = std::strlen(e[i].val);
    std::memcpy(out, e[i].key, k);
    out += k;
    *out++ = ':';
    std::memcpy(out, e[i].val, v);
    out += v;
    *out++ = '\r';
    *out++ = '\n';
  }
  *out = '\0';
  return text;
}

extern "C" const char* get_one_header(request_rec* r, const char* name, int mode) {
  const apr_table_t* t = headers_of(r, mode);
  // An empty table or an unusable pattern gives null, the same as no header found.
  if (t == nullptr || apr_is_empty_table(t)) return nullptr;
  const bw::inspection::NamePattern* pattern = bw::inspection::name_pattern_for(name);
  if (pattern == nullptr || !pattern->ok()) return nullptr;
  const apr_array_header_t* arr = apr_table_elts(t);
  const auto* e = reinterpret_cast<const apr_table_entry_t*>(arr->elts);
  // Entries are tried in table order, and the first one whose name the pattern finds returns its
  // value.
  for (int i = 0; i < arr->nelts; ++i)
    if (e[i].key && e[i].val && pattern->found_in(e[i].key)) return e[i].val;
  return nullptr;
}
