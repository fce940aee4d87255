/*
 * Runs one HTTP test case through the inspection engine against a compiled site model, the way the
 * server hooks would. A Pool owns a fresh APR pool per call. make_request builds the request
 * record in that pool, and evaluate_request resets the engine's process-wide globals and stubs
 * event writing and flood checks. It then runs the header-phase filter, runs the body-phase filter
 * only when that passes, and reads the verdict from the event log.
 */
#include "profile_eval.h"

#include <apr_general.h>
#include <apr_pools.h>
#include <apr_strings.h>
#include <apr_tables.h>

#include <cstring>
#include <vector>

#include "engine/core/globals.h"
#include "engine/core/late_binding.h"
#include "engine/inspection/xml_reader_binding.h"
#include "engine/inspection/multipart_summary.h"
#include "engine/inspection/rule_eval.h"
#include "engine/logging/event_record.h"

namespace bw::compiler_test {
namespace {

struct Pool {
  Pool() {
    // apr_initialize runs once per process through the static initialiser. Each Pool then gets its
    // own root pool, freed on destruction together with everything allocated for the request.
    static bool initialised = (apr_initialize(), true);
    (void)initialised;
    apr_pool_create(&pool, nullptr);
  }
  ~Pool() { apr_pool_destroy(pool); }
  apr_pool_t* pool = nullptr;
};

// The records are zero-filled, so every field not set here stays null. args is the text after the
// first "?", so "/a?x=1" gives "x=1" and a target without "?" gives null.
request_rec* make_request(apr_pool_t* pool, const HttpCase& c) {
  auto* r = static_cast<request_rec*>(apr_pcalloc(pool, sizeof(request_rec)));
  auto* conn = static_cast<conn_rec*>(apr_pcalloc(pool, sizeof(conn_rec)));
  conn->client_ip = const_cast<char*>("127.0.0.1");
  r->connection = conn;
  r->pool = pool;
  r->headers_in = apr_table_make(pool, 8);
  r->headers_out = apr_table_make(pool, 8);
  r->err_headers_out = apr_table_make(pool, 2);
  r->notes = apr_table_make(pool, 2);
  r->method = apr_pstrdup(pool, c.method.c_str());
  r->protocol = const_cast<char*>("HTTP/1.1");
  r->unparsed_uri = apr_pstrdup(pool, c.target.c_str());
  r->the_request = apr_pstrcat(pool, r->method, " ", r->unparsed_uri, " HTTP/1.1", nullptr);
  const char* q = std::strchr(r->unparsed_uri, '?');
  r->args = q != nullptr ? apr_pstrdup(pool, q + 1) : nullptr;
  // Host is set before the case headers, which apr_table_add appends, so a case's own Host becomes
  // a second entry.
  apr_table_set(r->headers_in, "Host", "127.0.0.1");
  for (const auto& [name, value] : c.headers) apr_table_add(r->headers_in, name.c_str(), value.c_str());
  // Content-Length is set only for a non-empty body and replaces any value the case supplied.
  if (!c.body.empty())
    apr_table_set(r->headers_in, "Content-Length", std::to_string(c.body.size()).c_str());
  return r;
}

// The argument text of the body phase, as the fixup hook chooses it.
char* body_text(apr_pool_t* pool, const HttpCase& c) {
  // Non-multipart bodies are passed as they are, up to the first NUL byte. Multipart bodies are
  // replaced by their summary, written into a buffer one byte larger than the body.
  std::string type = c.header("Content-Type");
  if (type.find("multipart/form-data") == std::string::npos) return apr_pstrdup(pool, c.body.c_str());
  std::vector<char> summary(c.body.size() + 1);
  bw::inspection::multipart_summary(type.c_str(), c.body.c_str(), summary.data(), summary.size());
  return apr_pstrdup(pool, summary.data());
}

}  // namespace

Verdict evaluate_request(ssites_t* model, const HttpCase& c) {
  // XML bodies are parsed through the late-bound libxml2, as in the server.
  static bool xml_bound =
      (bw::core::bind_libxml2("libxml2.so.2"), bw::inspection::bind_libxml2_reader("libxml2.so.2"), true);
  (void)xml_bound;
  Pool p;
  request_rec* r = make_request(p.pool, c);
  // The globals are reset on every call so one case cannot affect the next. Event writing becomes
  // a no-op and the flood check always returns 0.
  init_event_log(nullptr);
  bw::inspection::write_event = [] {};
  bw::inspection::flood_check = [](conn_rec*) { return 0; };
  velmont_site_index = 0;
  pci_compliance = 0;
  filterstatus = 0;
  host_tolog = "127.0.0.1";
  http_headers = get_all_headers(r, 0);

  int code;
  {
    // As the header hook runs it: the headers text was just built from the headers.
    const bw::inspection::HeadersTextScope headers_text(r);
    code = bw::inspection::filter_request_for_site(r, model, "0");
  }
  // The body phase runs only for a POST with a body, and only when the header phase returned
  // FILTER_NONE.
  if (code == FILTER_NONE && c.method == "POST" && !c.body.empty()) {
    std::string type = c.header("Content-Type");
    // content_type is global state for filter_post; an empty header becomes null, and the global
    // is cleared afterwards.
    content_type = type.empty() ? nullptr : apr_pstrdup(p.pool, type.c_str());
    code = filter_post(body_text(p.pool, c), model, "127.0.0.1", r, nullptr);
    content_type = nullptr;
  }
  // Null event fields become empty strings, and the matched text is copied by its stored length.
  const sqlite_log_event_t& ev = event_log->event;
  return {code,
          ev.category != nullptr ? ev.category : "",
          ev.subcategory != nullptr ? ev.subcategory : "",
          ev.text != nullptr ? std::string(ev.text, ev.text_len) : "",
          ev.match_start,
          ev.match_end};
}

}  // namespace bw::compiler_test
