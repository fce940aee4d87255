// The engine's chain of request hooks.
//
// For one request httpd runs: qm_post_read (reload changed profiles, select
// the site, decide whether the request is inspected), qm_translate_filename
// (the module-status answer), qm_map_to_storage (the header phase of a
// TRACE request), qm_header_parser (request line, headers and query),
// qm_fixup (POST body), then the two insert-filter hooks. They talk
// through the process-wide request settings (globals.h) and the transaction
// attached to the request; httpd's prefork model runs one request at a time
// per process, so nothing is locked. Every hook copies what it needs from
// the request, leaves the deciding to plain functions (request_gate.h) and
// the other subsystems, and maps the answer to a hook result.
#include <httpd.h>  // first: the other server headers need its types
#include <apr_strings.h>
#include <http_protocol.h>
#include <http_request.h>
#include <util_filter.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/blocking/return_handling.h"
#include "engine/config/config_model.h"
#include "engine/config/profile_loader.h"
#include "engine/config/site_hooks.h"
#include "engine/config/site_selection.h"
#include "engine/core/globals.h"
#include "engine/core/hooks.h"
#include "engine/core/request_gate.h"
#include "engine/core/server_io.h"
#include "engine/core/startup_settings.h"
#include "engine/core/velmont_paths.h"
#include "engine/inspection/multipart_summary.h"
#include "engine/inspection/rule_eval.h"
#include "engine/inspection/server_masking.h"
#include "engine/inspection/transaction.h"
#include "engine/logging/event_record.h"
#include "engine/logging/request_log_data.h"

namespace {

constexpr unsigned kBodyReplayReady = 1; // buffer_rec::of_status: captured, to replay
constexpr int kBodyCaptured = 1;         // read_body: whole body captured

// The request whose header phase already ran, so that it runs once even
// when both qm_map_to_storage and qm_header_parser see the request.
const request_rec* header_phase_ran_for = nullptr;

bool is_initial(const request_rec* r) { return r->main == nullptr && r->prev == nullptr; }

// Status of a request whose body capture failed (read_body's codes): the
// client stalled (-4) or broke off (-2, -3), or the server could not store
// or read what came (-1). All of them close the connection.
int body_capture_failure_status(apr_status_t captured) {
  switch (captured) {
    case -4: return HTTP_REQUEST_TIME_OUT;
    case -2:
    case -3: return HTTP_BAD_REQUEST;
    default: return HTTP_INTERNAL_SERVER_ERROR;
  }
}

bool is_exempt(const request_rec* r) { return bw::core::is_exempt_uri(r->uri, gui_path, service_uri); }

bool inspection_off() { return loaded == 0 || site_is_disabled != 0; }

const std::string& global_profile_path() {
  static const std::string path = bw::full_path("etc/velmont.gmf");
  return path;
}

// The event of a POST refused for its declared size; the body is never read.
// Like the other global check (URL encoding), it is logged when the site
// logs global checks; the log flag otherwise still holds whatever the last
// rule of the header phase set.
void record_request_size_event(const ssite_t& site, int limit) {
  logfilter = (site.flags & SITE_LOG_GLOBAL_CHECKS) != 0 ? 1 : 0;
  sqlite_log_event_t& ev = event_log->event;
  ev.category = "Request Size";
  ev.subcategory = "Request Size";
  std::snprintf(matched_pattern, MATCHED_PATTERN_SIZE, "request exceeded max size %ld", static_cast<long>(limit));
  ev.matched_pattern = matched_pattern;
  ev.text = "";
  ev.text_len = 0;
  ev.match_start = -1;
  ev.match_end = -1;
}

// The argument text the body phase inspects: the multipart summary of a
// form upload, else the body text itself (which ends at its first NUL). It
// lives in the request pool, which the body phase changes in place.
char* body_text_to_inspect(request_rec* r, const char* body) {
  size_t length = std::strlen(body);
  if (bw::core::is_multipart_form(content_type)) {
    auto* summary = static_cast<char*>(apr_pcalloc(r->pool, length + 1));
    if (get_params_from_post1(body, r, summary, length + 1) == 0) {
      std::fputs("Error parsing post data\n", stderr);
      std::fflush(stderr);
    }
    return summary;
  }
  return apr_pstrmemdup(r->pool, body, length);
}

}  // namespace

extern "C" {

int qm_post_read(request_rec* r) {
  header_phase_ran_for = nullptr;
  bw::site_lookup_begin_request();  // a new request: forget the last Host lookup
  if (!is_initial(r)) return DECLINED;
  if (is_exempt(r) || bw::core::is_module_status_uri(r->uri)) {
    loaded = 0;  // nor may its internal redirects inherit the last request's verdict
    return DECLINED;
  }

  qm_status = load_globals(&site_list, global_profile_path().c_str(), qm_status);
  if (qm_status < 0 || site_list.sites == nullptr) {
    loaded = 0;
    return DECLINED;
  }
  const char* site = get_site(r);
  if (load_smf(&site_list, get_smf_path(site), velmont_site_index == 0) < 0) {
    loaded = 0;
    return DECLINED;
  }
  defalt_settings();
  site_settings(r);

  loaded = site_list.on != 0 ? 1 : 0;
  if (!loaded || site_is_disabled) return DECLINED;

  set_per_request_data_to_log(r);
  get_tx(r);
  server_masking(r, &site_list);
  return DECLINED;
}

int qm_translate_filename(request_rec* r) {
  if (!bw::core::is_module_status_uri(r->uri)) return DECLINED;
  ap_set_content_type(r, "text/plain");
  AP_RPRINTF(r, bw::core::kModuleStatusText.data(), 0);
  return DONE;
}

int qm_header_parser(request_rec* r) {
  if (is_exempt(r) || inspection_off()) return DECLINED;
  if (header_phase_ran_for == r) return DECLINED;
  header_phase_ran_for = r;

  const char* headers = get_all_headers(r, 0);
  http_headers = headers != nullptr ? headers : "";
  event_log->event.http_headers = http_headers;
  site_settings(r);
  filterstatus = 0;
  set_per_request_data_to_log(r);

  int verdict;
  {
    const bw::inspection::HeadersTextScope headers_text(r);
    verdict = filter_request(r, &site_list);
  }
  if (verdict == FILTER_NONE) return DECLINED;
  return return_handling(verdict, qm_apr_table_get(r, "Host"), r, nullptr);
}

int qm_map_to_storage(request_rec* r) {
  // httpd answers TRACE itself while mapping the request to storage, before
  // any header parser runs: the header phase runs here for it instead.
  if (r->method_number != M_TRACE) return DECLINED;
  const int result = qm_header_parser(r);
  // Let through: httpd's own TRACE handling (or refusal) follows.
  return result == OK ? DECLINED : result;
}

int qm_fixup(request_rec* r) {
  if (!is_initial(r) || is_exempt(r) || inspection_off()) return DECLINED;
  buffer_rec* tx = get_context(r);
  if (tx == nullptr) return DECLINED;
  get_site(r);  // refreshes velmont_site_index
  if (bw::core::is_rewritten_filename(r->filename)) return DECLINED;
  if (r->method_number != M_POST) return DECLINED;

  const char* host = qm_apr_table_get(r, "Host");
  const char* length_header = r->headers_in != nullptr ? apr_table_get(r->headers_in, "Content-Length") : nullptr;
  if (length_header == nullptr || site_list.sites == nullptr) return DECLINED;

  const ssite_t& slot = site_list.sites[velmont_site_index];
  if (bw::core::exceeds_request_limit(length_header, slot.max_request_size)) {
    record_request_size_event(slot, slot.max_request_size);
    bw::inspection::deny_from_rule_loop = false;  // a size block never pauses
    return return_handling(FILTER_DENY, host, r, nullptr);
  }

  apr_status_t captured = read_body(tx);
  tx->req_content_length = -1;
  // A capture that failed half-way has consumed bytes it will not replay:
  // the handler would read a cut body, and whatever the client sends after
  // a timeout would reach it uninspected. The request ends here.
  if (captured < 0) return body_capture_failure_status(captured);
  if (captured != kBodyCaptured || tx->buffer == nullptr) return DECLINED;

  content_type = apr_table_get(r->headers_in, "Content-Type");
  if (content_type == nullptr && bw::core::parse_content_length(length_header) < 1) return DECLINED;
  char* text = body_text_to_inspect(r, tx->buffer);
  int verdict = filter_post(text, &site_list, host, r, tx);
  if (verdict == FILTER_NONE) return DECLINED;
  return return_handling(verdict, host, r, nullptr);
}

void qm_insert_filter(request_rec* r) {
  if (is_exempt(r) || inspection_off()) return;
  buffer_rec* tx = get_context(r);
  if (tx != nullptr && tx->of_status == kBodyReplayReady) {
    ap_add_input_filter_handle(qm_input_filter_handle, tx, r, r->connection);
  }
}

void register_output_filter(request_rec* r) {
  if (!is_initial(r) || is_exempt(r) || inspection_off()) return;
  // The filter only inspects responses: a site that does not have them
  // checked is spared a filter call per brigade.
  const ssite_t* site = site_list.sites != nullptr ? &site_list.sites[velmont_site_index] : nullptr;
  if (site == nullptr || !(site->flags & SITE_CHECK_RESPONSE)) return;
  ap_add_output_filter_handle(bw_output_filter_handle, nullptr, r, r->connection);
}

ap_filter_rec_t* qm_input_filter_handle = nullptr;
ap_filter_rec_t* bw_output_filter_handle = nullptr;

}  // extern "C"
